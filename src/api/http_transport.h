#pragma once

// Internal to the HTTP client: the one libcurl multi handle of an HttpClient and the thread that
// drives it. Not for other modules (it carries curl's header).

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestova {

// A transfer fails once fewer than `min_bytes` arrived within `window` (measured from the moment
// its connection was ready, so connecting keeps its own limit).
struct StallRule {
    std::uint64_t min_bytes = 1024;
    std::chrono::milliseconds window{60'000};
};

struct TransferOutcome {
    CURLcode code = CURLE_OK;
    std::string message;  // when set, our own text in place of curl's (a stall, a shutdown)
};

// Every transfer runs on one thread over one multi handle, so its connections (kept alive, or
// HTTP/2 streams multiplexed on one connection), its TLS sessions and its CA store serve them
// all. Callbacks of a transfer run on that thread.
class HttpTransport {
public:
    explicit HttpTransport(std::optional<std::filesystem::path> extra_ca_file);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Sets what every easy handle of this transport needs: the shared TLS sessions and trust.
    void prepare(CURL* easy);
    // Runs a prepared handle to its end and waits for it.
    TransferOutcome perform(CURL* easy, const std::optional<StallRule>& stall);

    struct Trust;
    struct Job;

private:
    void run();
    void start_locked();
    // The multi handle's wake-up interval: a stall check needs a few looks per window.
    int poll_interval_ms() const;
    void check_stalls(std::chrono::steady_clock::time_point now);
    void finish(Job* job, TransferOutcome outcome);

    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;
    std::unique_ptr<Trust> trust_;
    std::mutex locks_[CURL_LOCK_DATA_LAST];

    std::mutex mutex_;
    std::deque<Job*> submitted_;
    bool stopping_ = false;
    std::thread thread_;
    std::vector<Job*> running_;  // the transport thread's own
};

}  // namespace kestova
