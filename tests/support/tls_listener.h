#pragma once

// The listening half of the hand-written HTTPS servers: a socket on a free 127.0.0.1 port that
// hands out connections with their TLS handshake done, for servers that must answer byte by byte
// where an HTTP library would not.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kestova::testing {

// One accepted connection; closed when dropped, after `shutdown()` or without a close_notify.
class TlsConnection {
public:
    TlsConnection(SSL* tls, int fd) : tls_(tls), fd_(fd) {}
    ~TlsConnection() {
        SSL_free(tls_);
        ::close(fd_);
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // Bytes read into `buffer`; 0 or less at the end or on an error.
    int read(char* buffer, int size) { return SSL_read(tls_, buffer, size); }
    void write(std::string_view bytes) {
        SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()));
    }
    // Sends the close_notify.
    void shutdown() { SSL_shutdown(tls_); }

private:
    SSL* tls_;
    int fd_;
};

class TlsListener {
public:
    TlsListener(const std::filesystem::path& certificate, const std::filesystem::path& key) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context_, certificate.c_str());
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
    }
    ~TlsListener() {
        ::close(listener_);
        SSL_CTX_free(context_);
    }
    TlsListener(const TlsListener&) = delete;
    TlsListener& operator=(const TlsListener&) = delete;

    int port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // The next connection whose handshake succeeded; null when that one failed or the listener
    // is stopped.
    std::unique_ptr<TlsConnection> accept() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return nullptr;
        SSL* tls = SSL_new(context_);
        SSL_set_fd(tls, fd);
        auto connection = std::make_unique<TlsConnection>(tls, fd);
        if (SSL_accept(tls) != 1)
            return nullptr;
        return connection;
    }
    // Ends a waiting `accept()` and every later one, from any thread.
    void stop() { ::shutdown(listener_, SHUT_RDWR); }

private:
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
};

}  // namespace kestova::testing
