#pragma once

// An HTTPS server on 127.0.0.1 that ends connections under requests before a byte of their reply,
// as a server does at its request limit: the next `close_next` requests each lose their
// connection once the request has come; every other request gets `body` with status 200. One
// request per connection (HTTP/1.1, "Connection: close"), served one at a time.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "support/tls_listener.h"

namespace kestova::testing {

class ClosingTlsServer {
public:
    ClosingTlsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                     std::string body)
        : body_(std::move(body)), listener_(certificate, key) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingTlsServer() {
        stopping_ = true;
        listener_.stop();
        thread_.join();
    }
    ClosingTlsServer(const ClosingTlsServer&) = delete;
    ClosingTlsServer& operator=(const ClosingTlsServer&) = delete;

    std::string url() const { return listener_.url(); }
    void close_next(int requests) { closes_left_ = requests; }
    // Requests that came whole, the closed ones included.
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stopping_) {
            auto connection = listener_.accept();
            if (connection == nullptr || !read_request(*connection))
                continue;
            ++requests_;
            if (closes_left_ > 0) {
                --closes_left_;
            } else {
                connection->write(
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                    "\r\nConnection: close\r\n\r\n" + body_);
            }
            connection->shutdown();
        }
    }

    static bool read_request(TlsConnection& connection) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            int got = connection.read(buffer, sizeof buffer);
            if (got <= 0)
                return false;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    std::string body_;
    TlsListener listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> closes_left_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace kestova::testing
