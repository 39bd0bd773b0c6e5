/*
 * Writes each prepared file beside its target as its blob becomes ready, then flushes and names
 * the files together. blob_ready() and set_dictionary() feed a queue guarded by mutex_, and the
 * threads started by begin() drain it through work(). finish() queues whatever was never
 * announced, waits for the last write and joins the threads, then flushes, names, journals,
 * expands archives and remembers file states, in that order. begin() must have succeeded before
 * finish(); stop() ends the threads early, and the destructor calls it.
 */
#include "deploy/placement.h"

#include <algorithm>
#include <cerrno>

#include "base/stage_trace.h"
#include "deploy/journal_log.h"
#include "deploy/worker_pool.h"
#include "deploy/zip_expand.h"
#include "platform/env.h"
#include "util/console.h"
#include "util/try.h"
#include "vault/layout.h"

namespace kestova {

// context_ points at this object's own dictionary_ and progress_, so a dictionary set later is
// seen by place_file without touching context_ again.
Placement::Placement(DeployProgressFn progress, const StageTrace& stages)
    : progress_(std::move(progress)), stages_(stages) {
    context_.naming = PlaceNaming::Later;
    context_.dictionary = &dictionary_;
    context_.progress = &progress_;
}

Placement::~Placement() {
    stop();
}

void Placement::blob_ready(std::string_view name, BlobSource source) {
    std::lock_guard lock(mutex_);
    if (!begun_) {
        // Item positions are not known before begin(), so the name is parked and replayed there.
        early_.emplace_back(name, source);
        return;
    }
    queue_ready_locked(name, source);
}

void Placement::set_dictionary(std::optional<std::string> dictionary) {
    {
        std::lock_guard lock(mutex_);
        // A repeated call is ignored: once the dictionary is known, workers read it through
        // context_ without the lock, so it must not change. finish() also marks it known, which
        // closes this door.
        if (dictionary_known_)
            return;
        dictionary_ = std::move(dictionary);
        dictionary_known_ = true;
    }
    wake_.notify_all();
}

namespace {

// Orders item positions by their files' blob names, and finds a name among them.
struct ByBlobName {
    // Positions are sorted rather than items, because states_ and sources_ use the same positions.
    // equal_range compares in both directions, hence the two mixed overloads.
    const std::vector<DeployItem>& items;
    std::string_view blob(std::uint32_t k) const { return items[k].file->blob_name; }
    bool operator()(std::uint32_t a, std::uint32_t b) const { return blob(a) < blob(b); }
    bool operator()(std::uint32_t a, std::string_view name) const { return blob(a) < name; }
    bool operator()(std::string_view name, std::uint32_t b) const { return name < blob(b); }
};

}  // namespace

// The caller holds mutex_. Several items may share one blob: with blob names b, a, b, by_blob_ is
// {1, 0, 2} and the name "b" queues items 0 and 2. A name that no item uses gives an empty range.
void Placement::queue_ready_locked(std::string_view name, BlobSource source) {
    auto [from, to] =
        std::equal_range(by_blob_.begin(), by_blob_.end(), name, ByBlobName{prepared_.items});
    bool queued = false;
    for (auto it = from; it != to; ++it) {
        // A blob announced twice must not queue its item again, or two threads could write the
        // same file.
        if (states_[*it] != ItemState::Waiting)
            continue;
        states_[*it] = ItemState::Queued;
        sources_[*it] = source;
        queue_.push_back(*it);
        queued = true;
    }
    if (queued)
        wake_.notify_all();
}

Status<InstallError> Placement::begin(Journal& journal, PreparedDeployment prepared) {
    if (progress_)
        progress_(prepared.done);
    TRY(make_destination_folders(journal, prepared));
    // context_ is filled without the lock because no worker exists yet; workers only read it.
    context_.env = &files_of(journal);
    context_.package_id = journal.header.package_id;
    if (auto blobs = package_dir(files_of(journal), journal.header.package_id))
        context_.blob_folder = std::move(blobs).value();
    context_.done.store(prepared.done);

    const std::size_t n = prepared.items.size();
    std::vector<std::uint32_t> by_blob(n);
    for (std::size_t k = 0; k < n; ++k)
        by_blob[k] = static_cast<std::uint32_t>(k);
    std::stable_sort(by_blob.begin(), by_blob.end(), ByBlobName{prepared.items});
    {
        // Setting begun_ and replaying early_ under one lock leaves no gap: a concurrent
        // blob_ready() either parks its name before the replay or queues it directly afterwards.
        std::lock_guard lock(mutex_);
        prepared_ = std::move(prepared);
        by_blob_ = std::move(by_blob);
        states_.assign(n, ItemState::Waiting);
        sources_.assign(n, BlobSource::Store);
        begun_ = true;
        for (const auto& [name, source] : early_)
            queue_ready_locked(name, source);
        // Swapping with an empty temporary releases the memory, which clear() would keep.
        std::vector<std::pair<std::string_view, BlobSource>>().swap(early_);
    }
    const std::size_t workers = pass_worker_count(n, std::thread::hardware_concurrency());
    for (std::size_t w = 0; w < workers; ++w) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (...) {
            // The workers already started take every file; without one, finish() does.
            console_err_caught("[deploy] could not start a placing thread");
            break;
        }
    }
    return {};
}

// Threads fail in any order, yet the lowest position wins: if item 7 fails first, then 3, then 5,
// the error of 3 is kept.
void Placement::note_failure_locked(std::size_t k, InstallError error) {
    states_[k] = ItemState::Failed;
    if (!first_failure_ || k < first_failure_->first)
        first_failure_.emplace(k, std::move(error));
}

// Sleeps until there is a file and a known dictionary, or an end. While finishing, the queue is
// drained before the thread leaves; when stopping, queued files are left alone. One failed file
// does not keep the others from being placed.
void Placement::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] {
            return stopping_ || (dictionary_known_ && !queue_.empty()) ||
                   (finishing_ && queue_.empty());
        });
        if (stopping_ || queue_.empty())
            return;
        const std::uint32_t k = queue_.front();
        queue_.pop_front();
        // Raised under the same lock as the pop, so finish() cannot see an empty queue and nothing
        // in flight while this file is still unwritten.
        ++in_flight_;
        const BlobSource source = sources_[k];
        lock.unlock();
        std::optional<Result<bool, InstallError>> placed;
        {
            StageSpan span(stages_, "place");
            // An exception leaving a thread's function would terminate the process, so it becomes
            // this file's failure.
            try {
                placed.emplace(place_file(context_, prepared_.items[k], source));
            } catch (...) {
                console_err_caught("[deploy] placing a file threw");
                placed.emplace(
                    fail(InstallError::from_io(IoError::from_errno(ENOMEM, "placement"))));
            }
        }
        lock.lock();
        if (*placed)
            states_[k] = placed->value() ? ItemState::PlacedArchive : ItemState::Placed;
        else
            note_failure_locked(k, std::move(*placed).error());
        --in_flight_;
        if (in_flight_ == 0 && queue_.empty())
            settled_.notify_all();
    }
}

// Call without mutex_ held, since workers need it to leave. Clearing the list makes a later call,
// such as the destructor's after finish(), do nothing.
void Placement::join_workers() {
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
}

void Placement::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    join_workers();
}

Result<DeployOutcome, InstallError> Placement::finish(Journal& journal, const Flush& flush) {
    auto& items = prepared_.items;
    {
        std::unique_lock lock(mutex_);
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (states_[k] == ItemState::Waiting) {
                // sources_ still holds the Store default from begin() for these items.
                states_[k] = ItemState::Queued;
                queue_.push_back(static_cast<std::uint32_t>(k));
            }
        }
        dictionary_known_ = true;
        finishing_ = true;
        wake_.notify_all();
        if (workers_.empty()) {
            // work() takes mutex_ itself, so it is released first. With finishing_ set, the call
            // returns once the queue is empty.
            lock.unlock();
            work();
            lock.lock();
        }
        settled_.wait(lock, [&] { return stopping_ || (in_flight_ == 0 && queue_.empty()); });
    }
    join_workers();
    if (items.empty())
        return DeployOutcome{std::move(prepared_.destinations), 0};

    // The naming. The new content is on the device before any of it takes its name, so that a
    // power cut finds every game file either as it was or whole. One flush per file system serves
    // them all.
    std::vector<std::filesystem::path> flushed = destination_roots(prepared_);
    flushed.insert(flushed.end(), flush.also.begin(), flush.also.end());
    {
        StageSpan span(stages_, "flush");
        // A failed flush returns before any file has been given its name.
        TRY(files_of(journal).sync_file_systems(flushed));
    }
    // Named on several threads: one after another, naming many small files takes about as long
    // as writing them. What the caller does after the flush (the store's names) runs beside.
    std::optional<std::thread> beside;
    if (flush.then) {
        try {
            beside.emplace(flush.then);
        } catch (...) {
            console_err_caught("[deploy] could not start a thread beside the naming");
            // Run here instead, still after the flush but before the naming.
            flush.then();
        }
    }
    std::optional<StageSpan> naming(std::in_place, stages_, "name");
    std::mutex unnamed_mutex;
    std::vector<std::pair<std::size_t, IoError>> unnamed;  // rare: no result kept per file
    for_each_index_parallel(items.size(), [&](std::size_t k) {
        // The naming threads only read states_; failures are gathered in unnamed and noted once
        // these threads are done.
        if (states_[k] != ItemState::Placed && states_[k] != ItemState::PlacedArchive)
            return;
        auto named = files_of(journal).name_replacement(items[k].destination);
        if (named)
            return;
        std::lock_guard lock(unnamed_mutex);
        unnamed.emplace_back(k, std::move(named).error());
    });
    // Ended before the join, so the span does not count time spent waiting for flush.then.
    naming.reset();
    if (beside)
        beside->join();
    for (auto& [k, error] : unnamed)
        note_failure_locked(k, InstallError::from_io(std::move(error)));
    std::vector<PlacedArchive> archives;
    std::vector<std::uint64_t> entries;
    entries.reserve(items.size());
    std::uint64_t placed = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // Failed items are listed too, but their entries keep the state they had.
        entries.push_back(items[k].entry);
        if (states_[k] == ItemState::Failed)
            continue;
        journal.entries[items[k].entry].state = EntryState::Deployed;
        ++placed;
        if (states_[k] == ItemState::PlacedArchive)
            archives.push_back(
                {std::filesystem::path(items[k].destination), items[k].file->rel_path});
    }

    // The Deployed batch. A rollback undoes BackedUp and Deployed entries alike, so this record
    // needs no flush of its own: the next flushed record (the completion marker or an archive's
    // batch) carries it to the device.
    {
        StageSpan span(stages_, "journal");
        TRY(persist_entries(journal, entries, RecordFlush::Later));
    }
    auto& cache = prepared_.cache;
    // Reported only after the record is written, so the journal already tells which files took
    // their names.
    if (first_failure_) {
        if (cache)
            forget_file_states(*cache);
        return fail(std::move(first_failure_->second));
    }

    // The placed archives expanded.
    for (const auto& archive : archives)
        TRY(expand_zip(journal, prepared_.backup_folder, archive.destination, archive.rel_path,
                       stages_));

    // What was placed remembered, so that the next run finds it in place.
    if (cache) {
        // Reached only when every item was placed and every archive expanded, so no item needs
        // checking here.
        for (const auto& item : items) {
            remember_file_state(*cache, file_state_key(item.file->target_root, item.file->rel_path),
                                item.destination, item.file->sha256_plain);
        }
        save_file_states(*cache);
    }
    // The items' destinations are texts of this list, so it is moved out last.
    return DeployOutcome{std::move(prepared_.destinations), placed};
}

}  // namespace kestova
