/*
 * Answers HTTPS requests on a free local port with a handler that a test can replace at any time,
 * and records them for later checks. The constructor makes the certificates, starts the listening
 * thread and returns once the server runs; the destructor stops it and joins the thread. One mutex
 * guards the handler and the log, which the server's worker threads share with the test.
 */
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake-server/fake_server.h"
#include "support/temp_folder.h"

// A small HTTPS server on 127.0.0.1 for the API client's tests: the fake server's test CA, one
// scripted handler for every path and a log of every request.
namespace kestova::testing {

struct LoggedRequest {
    std::string method;
    std::string target;  // path with its query, as sent
    httplib::Headers headers;
    std::string body;
    // An absent header and an empty one both give an empty string; has_header tells them apart.
    // Names match without regard to case.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

class TlsTestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TlsTestServer() {
        make_certificates();
        server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
        // Handlers may block for a while, so there are enough workers for other requests to be
        // served meanwhile. The server takes ownership of the pool.
        server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
        auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
            Handler handler;
            {
                // The request is logged before its handler runs, so it shows even while the
                // handler blocks. The handler is copied and called outside the lock; otherwise a
                // blocked one would also block handle() and requests().
                std::lock_guard lock(mutex_);
                std::string target = req.target;
                log_.push_back({req.method, target, req.headers, req.body});
                handler = handler_;
            }
            if (handler) {
                handler(req, res);
            } else {
                res.status = 404;
            }
        };
        server_->Get(".*", dispatch);
        server_->Post(".*", dispatch);
        server_->Put(".*", dispatch);
        server_->Patch(".*", dispatch);
        server_->Delete(".*", dispatch);
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Returning earlier would let a test connect, or the destructor call stop(), before the
        // server runs.
        while (!server_->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~TlsTestServer() {
        server_->stop();
        thread_.join();
    }

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    std::filesystem::path ca_file() const { return ca_; }
    std::filesystem::path cert_file() const { return cert_; }
    std::filesystem::path key_file() const { return key_; }

    // Applies to later requests; a call already under way finishes with its own copy.
    void handle(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<LoggedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<LoggedRequest> requests_to(const std::string& path) const {
        std::vector<LoggedRequest> out;
        for (auto& r : requests()) {
            // Compares without the query, so /a?q=1 matches /a. Escapes stay as sent.
            if (r.target.substr(0, r.target.find('?')) == path) {
                out.push_back(r);
            }
        }
        return out;
    }
    void clear_log() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

private:
    // Has to run before the server is created, which reads both files.
    void make_certificates() {
        const auto dir = folder_.path();
        auto made = fake::ensure_test_certificates(
            dir, {"media.localhost", "cdn.media.localhost", "other.localhost"});
        if (!made)
            throw std::runtime_error("no test certificates: " + made.error().text());
        ca_ = (dir / "ca.pem").string();
        cert_ = (dir / "server.pem").string();
        key_ = (dir / "server.key").string();
    }

    TempFolder folder_;
    std::string ca_, cert_, key_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<LoggedRequest> log_;
};

}  // namespace kestova::testing
