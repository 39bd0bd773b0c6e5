/*
 * Holds back the final names of received blobs until their bytes are flushed. add() queues a name,
 * flush_and_name() syncs the file system and then has name_flushed() rename what is queued, and
 * the destructor does the same for whatever is left. The queue is shared between threads under
 * mutex_, which is let go before the disk work starts.
 */
#include "vault/received_blobs.h"

#include <algorithm>

#include "base/stage_trace.h"
#include "platform/env.h"
#include "util/discard.h"
#include "util/try.h"
#include "vault/layout.h"

namespace kestova {

namespace fs = std::filesystem;

ReceivedBlobs::ReceivedBlobs(std::int64_t package_id, Env& env, const StageTrace& stages)
    : folder_(package_dir(env, package_id)),
      env_(env),
      stages_(stages),
      writing_(StoreLock::mutex()) {}

ReceivedBlobs::~ReceivedBlobs() {
    // With nothing queued this succeeds without using folder_, which may hold an error instead of
    // a path.
    if (flush_and_name())
        return;
    // Never named unflushed: the bytes may not be on the device.
    for (const Name& name : waiting_)
        env_.remove_leftover(waiting_blob_path_in(*folder_, {name.data(), name.size()}));
}

void ReceivedBlobs::add(std::string_view name) {
    Name kept{};
    std::copy_n(name.begin(), std::min(name.size(), kept.size()), kept.begin());
    std::lock_guard lock(mutex_);
    waiting_.push_back(kept);
}

void ReceivedBlobs::name_flushed() {
    StageSpan span(stages_, "store");
    std::deque<Name> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(waiting_);
    }
    for (const Name& name : waiting) {
        const std::string_view text(name.data(), name.size());
        // A blob discarded meanwhile has no file left; one left unnamed is fetched again.
        discard(env_.rename_replacing(waiting_blob_path_in(*folder_, text), *folder_ / text),
                "fetched again");
    }
}

Status<IoError> ReceivedBlobs::flush_and_name() {
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty())
            return {};
    }
    // A failed flush returns with the queue untouched, so the names stay for another try or for
    // the destructor.
    TRY(env_.sync_file_system(*folder_));
    name_flushed();
    return {};
}

}  // namespace kestova
