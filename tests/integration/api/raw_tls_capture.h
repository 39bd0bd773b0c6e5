#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

// Takes one HTTPS request on 127.0.0.1 exactly as it arrives, whatever its method (httplib does
// not read a GET's body), answers 200 {} and closes.
namespace kestova::testing {

class RawTlsCapture {
public:
    RawTlsCapture(const std::filesystem::path& cert, const std::filesystem::path& key) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::abort();
        }
        port_ = ntohs(address.sin_port);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
        thread_ = std::thread([this] { serve_one(); });
    }
    ~RawTlsCapture() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    // The request's head and body; complete once the client has its answer.
    const std::string& request() const { return request_; }

private:
    void serve_one() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            std::size_t wanted = std::string::npos;
            while (request_.size() < wanted) {
                int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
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
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                "Connection: close\r\n\r\n{}";
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::thread thread_;
    std::string request_;
};

}  // namespace kestova::testing
