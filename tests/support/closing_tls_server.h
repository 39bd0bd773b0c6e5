#pragma once

// An HTTPS server on 127.0.0.1 that ends connections under requests before a byte of their reply,
// as a server does at its request limit: the next `close_next` requests each lose their
// connection once the request has come; every other request gets `body` with status 200. One
// request per connection (HTTP/1.1, "Connection: close"), served one at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace kestova::testing {

class ClosingTlsServer {
public:
    ClosingTlsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                     std::string body)
        : body_(std::move(body)) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context_, certificate.c_str());
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingTlsServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }
    ClosingTlsServer(const ClosingTlsServer&) = delete;
    ClosingTlsServer& operator=(const ClosingTlsServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    void close_next(int requests) { closes_left_ = requests; }
    // Requests that came whole, the closed ones included.
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stopping_) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            SSL* tls = SSL_new(context_);
            SSL_set_fd(tls, connection);
            if (SSL_accept(tls) == 1 && read_request(tls)) {
                ++requests_;
                if (closes_left_ > 0) {
                    --closes_left_;
                } else {
                    const std::string reply =
                        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                        "\r\nConnection: close\r\n\r\n" + body_;
                    SSL_write(tls, reply.data(), static_cast<int>(reply.size()));
                }
                SSL_shutdown(tls);
            }
            SSL_free(tls);
            ::close(connection);
        }
    }

    static bool read_request(SSL* tls) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            int got = SSL_read(tls, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    std::string body_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> closes_left_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace kestova::testing
