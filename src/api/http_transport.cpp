#include "api/http_transport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

namespace kestova {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kIdleConnections = 32;
constexpr int kIdlePollMs = 1000;
// Lanes beside one another. A lane's thread starts with its first transfer.
constexpr std::size_t kLanes = 4;

// How many looks a stall window gets; a stop is noticed at most one look late.
constexpr int kLooksPerWindow = 60;

std::string stall_text(const StallRule& rule) {
    return "Operation too slow: less than " + std::to_string(rule.min_bytes) +
           " bytes received in the last " + std::to_string(rule.window.count()) + " ms";
}

}  // namespace

// The trusted roots, read from disk once for the transport's whole life and handed to every new
// TLS connection (curl would read the CA bundle again for each one).
struct HttpTransport::Trust {
    std::optional<std::filesystem::path> extra_ca_file;
    std::once_flag loaded;
    X509_STORE* store = nullptr;

    ~Trust() {
        if (store)
            X509_STORE_free(store);
    }

    // The system roots where curl would look for them, then the extra file.
    void load() {
        store = X509_STORE_new();
        if (!store)
            return;
        char* bundle = nullptr;
        char* folder = nullptr;
        if (CURL* probe = curl_easy_init()) {
            curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle);
            curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder);
            std::error_code ec;
            bool bundle_read = bundle && std::filesystem::is_regular_file(bundle, ec) &&
                               X509_STORE_load_file(store, bundle) == 1;
            if (!bundle_read && folder)
                X509_STORE_load_path(store, folder);
            curl_easy_cleanup(probe);
        }
        if (extra_ca_file)
            X509_STORE_load_file(store, extra_ca_file->c_str());
    }

    static CURLcode attach(CURL*, void* ssl_ctx, void* self) {
        auto* trust = static_cast<Trust*>(self);
        std::call_once(trust->loaded, [trust] { trust->load(); });
        if (!trust->store)
            return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), trust->store);
        return CURLE_OK;
    }
};

struct HttpTransport::Job {
    CURL* easy = nullptr;
    std::optional<StallRule> stall;
    // Bytes received so far, looked at about kLooksPerWindow times a window; the first look is
    // when the connection became ready.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> looks;
    bool done = false;
    std::condition_variable finished;  // wakes only this transfer's caller
    TransferOutcome outcome;

    static int on_ready(void* self, char*, char*, int, int) {
        auto* job = static_cast<Job*>(self);
        job->looks.clear();
        job->looks.emplace_back(Clock::now(), job->received());
        return CURL_PREREQFUNC_OK;
    }

    std::uint64_t received() const {
        curl_off_t body = 0;
        long head = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &body);
        curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head);
        return static_cast<std::uint64_t>(std::max<curl_off_t>(body, 0)) +
               static_cast<std::uint64_t>(std::max(head, 0L));
    }

    // True when fewer than the rule's bytes arrived in the last window.
    bool stalled(Clock::time_point now) {
        if (!stall || looks.empty())
            return false;
        const auto window_start = now - stall->window;
        const auto look_gap = stall->window / kLooksPerWindow;
        const std::uint64_t bytes = received();
        if (now - looks.back().first >= look_gap)
            looks.emplace_back(now, bytes);
        // Keep the newest look at or before the window's start, and every later one.
        while (looks.size() >= 2 && looks[1].first <= window_start)
            looks.pop_front();
        const auto& [when, then] = looks.front();
        return when <= window_start && bytes - then < stall->min_bytes;
    }
};

// One multi handle and the thread that drives it.
class HttpTransport::Lane {
public:
    Lane() {
        multi_ = curl_multi_init();
        if (multi_) {
            curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
            curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnections);
        }
    }
    ~Lane() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        if (thread_.joinable()) {
            curl_multi_wakeup(multi_);
            thread_.join();
        }
        if (multi_)
            curl_multi_cleanup(multi_);
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Runs the job to its end; the transport counted it in `load` when it chose this lane.
    TransferOutcome perform(Job& job) {
        TransferOutcome outcome = run_to_end(job);
        load.fetch_sub(1, std::memory_order_relaxed);
        return outcome;
    }

    // Transfers given to this lane and not yet ended.
    std::atomic<std::size_t> load{0};

private:
    TransferOutcome run_to_end(Job& job) {
        if (!multi_)
            return {CURLE_FAILED_INIT, "could not start the HTTP client"};
        std::unique_lock lock(mutex_);
        if (stopping_)
            return {CURLE_ABORTED_BY_CALLBACK, "the HTTP client was shut down"};
        if (!thread_.joinable())
            start_locked();
        submitted_.push_back(&job);
        curl_multi_wakeup(multi_);
        job.finished.wait(lock, [&] { return job.done; });
        return std::move(job.outcome);
    }

private:
    void start_locked() {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "kestova-http");
            run();
        });
    }

    // The multi handle's wake-up interval: a stall check needs a few looks per window.
    int poll_interval_ms() const {
        int interval = kIdlePollMs;
        for (const Job* job : running_) {
            if (job->stall) {
                auto look =
                    std::chrono::duration_cast<std::chrono::milliseconds>(job->stall->window) /
                    kLooksPerWindow;
                interval = std::min(interval, std::max(1, static_cast<int>(look.count())));
            }
        }
        return interval;
    }

    void finish(Job* job, TransferOutcome outcome) {
        curl_multi_remove_handle(multi_, job->easy);
        running_.erase(std::find(running_.begin(), running_.end(), job));
        std::lock_guard lock(mutex_);
        job->outcome = std::move(outcome);
        job->done = true;
        job->finished.notify_one();
    }

    void check_stalls(Clock::time_point now) {
        std::vector<Job*> stalled;
        for (Job* job : running_) {
            if (job->stalled(now))
                stalled.push_back(job);
        }
        for (Job* job : stalled)
            finish(job, {CURLE_OPERATION_TIMEDOUT, stall_text(*job->stall)});
    }

    void run() {
        for (;;) {
            std::vector<Job*> added;
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                added.assign(submitted_.begin(), submitted_.end());
                submitted_.clear();
                stopping = stopping_;
            }
            for (Job* job : added) {
                running_.push_back(job);
                if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) {
                    finish(job, {CURLE_FAILED_INIT, "could not start the HTTP client"});
                }
            }
            if (stopping) {
                while (!running_.empty())
                    finish(running_.back(),
                           {CURLE_ABORTED_BY_CALLBACK, "the HTTP client was shut down"});
                return;
            }
            int still_running = 0;
            curl_multi_perform(multi_, &still_running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                CURL* easy = message->easy_handle;
                CURLcode code = message->data.result;
                char* job = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &job);
                if (job)
                    finish(reinterpret_cast<Job*>(job), {code, {}});
            }
            check_stalls(Clock::now());
            curl_multi_poll(multi_, nullptr, 0, poll_interval_ms(), nullptr);
        }
    }

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::deque<Job*> submitted_;
    bool stopping_ = false;
    std::thread thread_;
    std::vector<Job*> running_;  // the lane thread's own
};

HttpTransport::HttpTransport(std::optional<std::filesystem::path> extra_ca_file)
    : trust_(std::make_unique<Trust>()) {
    trust_->extra_ca_file = std::move(extra_ca_file);
    share_ = curl_share_init();
    if (share_) {
        curl_share_setopt(
            share_, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
                static_cast<HttpTransport*>(self)->locks_[data].lock();
            });
        curl_share_setopt(
            share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* self) {
                static_cast<HttpTransport*>(self)->locks_[data].unlock();
            });
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    for (std::size_t i = 0; i < kLanes; ++i)
        lanes_.push_back(std::make_unique<Lane>());
}

HttpTransport::~HttpTransport() {
    // Every lane's transfers end before the shared sessions go.
    lanes_.clear();
    if (share_)
        curl_share_cleanup(share_);
}

void HttpTransport::prepare(CURL* easy) {
    if (share_)
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    // Trust comes from the store loaded once; curl itself reads no CA file.
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Trust::attach);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, trust_.get());
    // A transfer waits for a connection being set up that may turn out to multiplex, rather
    // than opening one of its own at once.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
}

TransferOutcome HttpTransport::perform(CURL* easy, const std::optional<StallRule>& stall) {
    Job job;
    job.easy = easy;
    job.stall = stall;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &job);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Job::on_ready);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &job);
    Lane* lane = lanes_.front().get();
    {
        // Chosen and counted at once, so transfers started together spread.
        std::lock_guard lock(choosing_);
        for (const auto& other : lanes_) {
            if (other->load.load(std::memory_order_relaxed) <
                lane->load.load(std::memory_order_relaxed))
                lane = other.get();
        }
        lane->load.fetch_add(1, std::memory_order_relaxed);
    }
    return lane->perform(job);
}

}  // namespace kestova
