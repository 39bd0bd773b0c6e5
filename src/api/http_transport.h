#pragma once

// Internal to the HTTP client: the libcurl multi handles of an HttpClient and the threads that
// drive them. Not for other modules (it carries curl's header).

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Transfers run on a few lanes, each one thread over one multi handle; a transfer goes to the
// lane with the fewest at that moment, so requests one after another keep to the first lane and
// its connections, while downloads side by side spread their TLS, HTTP/2 and body work over the
// lanes' threads. Within a lane, connections are kept alive or HTTP/2 streams multiplexed on one
// connection. The TLS sessions and the CA store serve every lane. Callbacks of a transfer run
// on its lane's thread.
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
    class Lane;

private:
    CURLSH* share_ = nullptr;
    std::unique_ptr<Trust> trust_;
    std::mutex locks_[CURL_LOCK_DATA_LAST];
    std::mutex choosing_;
    std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace kestova
