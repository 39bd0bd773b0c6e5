#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "deploy/install_error.h"
#include "deploy/journal.h"
#include "deploy/pipeline.h"
#include "deploy/steps.h"

namespace kestova {

// The place pass of a prepared deployment, fed blob by blob: each file whose blob is ready is
// written beside its target under the sibling name, on up to eight threads, while the others are
// still on their way. finish() then flushes once and gives every placed file its name, so that a
// power cut finds each target as it was or whole. Nothing is placed before begin(), which comes
// after the originals' backups and the BackedUp record are on the device.
class Placement {
public:
    // Its stages and the zip expansion's are told to `stages`.
    Placement(DeployProgressFn progress, const StageTrace& stages);
    ~Placement();
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // Any thread, before or after begin(): the files whose blob is `name` may be placed. The name
    // is kept as a view until begin(): the manifest's own text, which outlives this object.
    void blob_ready(std::string_view name, BlobSource source);
    // Any thread, once; no file is placed before it, since decoded files need the dictionary.
    void set_dictionary(std::optional<std::string> dictionary);

    // The deployment's thread, once: the first progress report, the destination folders named in
    // the journal and made, then the files whose blobs are ready go to the workers. The items'
    // files must outlive this object.
    Status<InstallError> begin(Journal& journal, PreparedDeployment prepared);

    // What finish() flushes and does besides the game folders.
    struct Flush {
        std::vector<std::filesystem::path> also;  // more file systems to flush with them
        std::function<void()> then;  // run once the flush is done, on a thread beside the naming
    };
    // After begin() succeeded: places what is left (a file whose blob was never said to be ready
    // is read from the store), waits for every placement, flushes, names the placed files,
    // writes the Deployed record and expands the placed zip archives. The first failure in plan
    // order is the answer; the journal is left for the caller's rollback.
    Result<DeployOutcome, InstallError> finish(Journal& journal, const Flush& flush = {});

    // Stops placing and waits for the files being written; what they wrote stays beside their
    // targets for the rollback, which removes it.
    void stop();

private:
    enum class ItemState : std::uint8_t { Waiting, Queued, Placed, PlacedArchive, Failed };

    void queue_ready_locked(std::string_view name, BlobSource source);
    void work();
    void note_failure_locked(std::size_t k, InstallError error);
    void join_workers();

    DeployProgressFn progress_;
    const StageTrace& stages_;
    PlaceContext context_;

    std::mutex mutex_;
    std::condition_variable wake_;     // workers: a file to place, or the end
    std::condition_variable settled_;  // finish(): nothing queued and nothing being placed
    bool begun_ = false;
    bool finishing_ = false;
    bool stopping_ = false;
    bool dictionary_known_ = false;
    std::optional<std::string> dictionary_;
    std::vector<std::pair<std::string_view, BlobSource>> early_;  // ready before begin()
    PreparedDeployment prepared_;
    std::vector<std::uint32_t> by_blob_;  // item positions ordered by blob name
    std::vector<ItemState> states_;
    std::vector<BlobSource> sources_;
    std::deque<std::uint32_t> queue_;
    std::size_t in_flight_ = 0;
    std::optional<std::pair<std::size_t, InstallError>> first_failure_;  // lowest item position
    std::vector<std::thread> workers_;
};

}  // namespace kestova
