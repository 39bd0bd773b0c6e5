/*
 * Compares the package's blobs with the store, fetches the missing ones with a few worker threads,
 * and later prunes the store folder to the names still in use. Files and dictionary share one
 * check list, and the positions in it lead from the store check to the downloads. The caller hears
 * of stored blobs before the first download starts and of the others from the worker that fetched
 * them. Both functions block until their tasks have ended, which is why the tasks may borrow the
 * callers' data.
 */
#include "install/download_phase.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "api/api_client.h"
#include "base/progress.h"
#include "base/stage_trace.h"
#include "install/texts.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/try.h"
#include "vault/download.h"
#include "vault/layout.h"
#include "vault/prune.h"

namespace kestova {

std::string package_download_text(const PackageDownloadError& error) {
    using Kind = PackageDownloadError::Kind;
    switch (error.kind) {
        case Kind::StoreCheckTaskFailed:
            return kStoreCheckTaskFailedText;
        case Kind::DownloadTaskFailed:
            return kDownloadTaskFailedText;
        case Kind::Blob:
            return blob_download_text(error.blob);
    }
    return kDownloadTaskFailedText;
}

Status<PackageDownloadError> download_package_files(const std::shared_ptr<ApiClient>& api,
                                                    std::int64_t package_id,
                                                    const std::vector<ManifestFile>& files,
                                                    const std::optional<ManifestFile>& dictionary,
                                                    ReceivedBlobs& received,
                                                    const BlobReady& ready) {
    using Kind = PackageDownloadError::Kind;
    std::vector<BlobEntry> check;
    check.reserve(files.size() + 1);
    for (const auto& file : files)
        check.push_back({file.blob_name, file.size_cipher});
    // The dictionary goes to the end of the list; the rotation of the start order below relies on
    // that place.
    if (dictionary)
        check.push_back({dictionary->blob_name, dictionary->size_cipher});

    StageSpan downloading(api->diagnostics().stages, "download");
    // The task borrows the check list by reference, so the join must come before this function can
    // return.
    auto missing_task = runtime::spawn_blocking([&files = api->files(), package_id, &check] {
        return missing_blobs(files, package_id, check);
    });
    auto missing = missing_task.join();
    if (!missing)
        return fail(PackageDownloadError(Kind::StoreCheckTaskFailed));

    // Several entries may name one blob; it is fetched once.
    std::vector<const BlobEntry*> wanted;
    std::unordered_set<std::string_view> seen;
    seen.reserve(check.size());
    // The set views names owned by the check list, which does not change from here on. If
    // positions 1 and 4 name the same blob, only position 1 is wanted.
    for (auto position : *missing) {
        if (seen.insert(check[position].blob_name).second)
            wanted.push_back(&check[position]);
    }
    // The set now holds the missing names, so an insert that succeeds means a blob found in the
    // store and not yet reported. For the list a, b, a, c with b missing, the calls are for a and
    // c, once each.
    if (ready) {
        for (const auto& entry : check) {
            if (seen.insert(entry.blob_name).second)
                ready(entry.blob_name, BlobSource::Store);
        }
    }

    if (!wanted.empty()) {
        std::uint64_t bytes_total = 0;
        for (const BlobEntry* entry : wanted) {
            // The sum stops at the largest 64-bit value instead of wrapping round to a small
            // total.
            bytes_total =
                entry->size_cipher > std::numeric_limits<std::uint64_t>::max() - bytes_total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : bytes_total + entry->size_cipher;
        }
        auto progress =
            std::make_shared<DownloadProgress>(bytes_total, files.size(), wanted.size());
        emit_download_progress(api->diagnostics().events, *progress);
        auto slots = std::make_shared<runtime::Semaphore>(kDownloadPermits);
        // The order the downloads start in: the list's, but the dictionary first, since no file
        // is placed before it.
        std::vector<std::size_t> order(wanted.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // With four wanted blobs and the dictionary last, the order 0 1 2 3 becomes 3 0 1 2. If a
        // file names the dictionary's blob too, the blob stands at that file's earlier position
        // and the order may stay as it is.
        if (dictionary && wanted.back()->blob_name == dictionary->blob_name)
            std::rotate(order.begin(), order.end() - 1, order.end());
        // Eight workers take the missing blobs in that order (a thread per blob would only wait
        // for a permit); every blob is tried, and the failures, which are few, are kept with
        // their positions.
        std::atomic<std::size_t> next{0};
        // Guards the failures while workers run; after the joins the list is read without it.
        std::mutex failures_mutex;
        std::vector<std::pair<std::size_t, PackageDownloadError>> failures;
        std::vector<runtime::JoinHandle<void>> workers;
        // No more workers than blobs: three missing blobs start three. The workers use this
        // function's locals by reference, so nothing may return between here and the joins.
        for (std::size_t w = 0; w < std::min(kDownloadPermits, wanted.size()); ++w) {
            workers.push_back(runtime::spawn_blocking([&] {
                // fetch_add hands each index to one worker. A worker stops at the first index past
                // the end.
                for (std::size_t n = next.fetch_add(1); n < order.size(); n = next.fetch_add(1)) {
                    const std::size_t i = order[n];
                    Status<PackageDownloadError> outcome;
                    // The ready callback runs inside the try as well, so an exception from it
                    // counts as a failed download of this blob and the worker goes on with the
                    // next.
                    try {
                        auto fetched = download_blob(api, slots, progress, package_id,
                                                     std::string(wanted[i]->blob_name), received);
                        if (!fetched)
                            outcome = fail(std::move(fetched).error());
                        else if (ready)
                            ready(wanted[i]->blob_name, BlobSource::Received);
                    } catch (...) {
                        console_err_caught("[vault] a blob's download threw");
                        outcome = fail(PackageDownloadError(Kind::DownloadTaskFailed));
                    }
                    if (!outcome) {
                        std::lock_guard lock(failures_mutex);
                        failures.emplace_back(i, std::move(outcome).error());
                    }
                }
            }));
        }
        bool workers_ended = true;
        // The join stands left of the && so that it runs for each worker, even after an earlier
        // one ended badly.
        for (auto& worker : workers)
            workers_ended = worker.join().ok() && workers_ended;
        // The position in the list decides, not the time: if blob 5 fails before blob 2, the
        // failure of blob 2 is returned. That keeps the reported error independent of thread
        // timing.
        if (!failures.empty()) {
            auto first =
                std::min_element(failures.begin(), failures.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            return fail(std::move(first->second));
        }
        if (!workers_ended)
            return fail(PackageDownloadError(Kind::DownloadTaskFailed));
    }
    return {};
}

void prune_package_files(Env& env, std::int64_t package_id, const std::vector<ManifestFile>& files,
                         const std::optional<ManifestFile>& dictionary, const StageTrace& stages) {
    StageSpan span(stages, "prune");
    // The names to keep are the files' and the dictionary's.
    std::vector<std::string_view> keep;
    keep.reserve(files.size() + 1);
    for (const auto& file : files)
        keep.push_back(file.blob_name);
    if (dictionary)
        keep.push_back(dictionary->blob_name);
    // The kept names are views into the files and the dictionary, which have to outlive the task;
    // the join below sees to that.
    auto prune_task = runtime::spawn_blocking([&env, package_id, keep = std::move(keep)]() mutable {
        discard(prune_vault(env, package_id, std::move(keep)), "leftovers only");
    });
    discard(prune_task.join(), "leftovers only");
}

}  // namespace kestova
