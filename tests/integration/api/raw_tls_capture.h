#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/tls_listener.h"

// Takes one HTTPS request on 127.0.0.1 exactly as it arrives, whatever its method (httplib does
// not read a GET's body), answers 200 {} and closes.
namespace kestova::testing {

class RawTlsCapture {
public:
    RawTlsCapture(const std::filesystem::path& cert, const std::filesystem::path& key)
        : listener_(cert, key) {
        thread_ = std::thread([this] { serve_one(); });
    }
    ~RawTlsCapture() {
        listener_.stop();
        thread_.join();
    }

    int port() const { return listener_.port(); }
    // The request's head and body; complete once the client has its answer.
    const std::string& request() const { return request_; }

private:
    void serve_one() {
        auto connection = listener_.accept();
        if (connection == nullptr)
            return;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (request_.size() < wanted) {
            int n = connection->read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            request_.append(buffer, static_cast<std::size_t>(n));
            auto end = request_.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                auto length = request_.find("Content-Length: ");
                wanted = end + 4 +
                         (length != std::string::npos && length < end
                              ? std::strtoul(request_.c_str() + length + 16, nullptr, 10)
                              : 0);
            }
        }
        connection->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}");
        connection->shutdown();
    }

    TlsListener listener_;
    std::thread thread_;
    std::string request_;
};

}  // namespace kestova::testing
