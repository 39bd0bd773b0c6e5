#include "deploy/zip_expand.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "base/stage_trace.h"
#include "deploy/disk_room.h"
#include "deploy/journal_log.h"
#include "deploy/pipeline.h"
#include "deploy/steps.h"
#include "deploy/worker_pool.h"
#include "deploy/zip/member_pieces.h"
#include "deploy/zip/zip_reader.h"
#include "deploy/zip_listing.h"
#include "platform/env.h"
#include "platform/large_file.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/sha256.h"
#include "util/try.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

// The free space is looked at again once this much has been written since the last look, and
// before every member of at least kRoomCheckFrom.
constexpr std::uint64_t kRoomCheckEvery = std::uint64_t{16} << 20;
constexpr std::uint64_t kRoomCheckFrom = std::uint64_t{1} << 20;
// What a writing thread decodes a small member into, a piece at a time.
constexpr std::size_t kWriteBuffer = 256 * 1024;

// The entries of [first, end), flushed (the journal's log cuts them into records of bounded size).
Status<JournalError> persist_members(Journal& journal, std::uint64_t first, std::uint64_t end,
                                     const StageTrace& stages) {
    StageSpan span(stages, "zip-record");
    return persist_entry_range(journal, first, end, RecordFlush::Now);
}

// The write step, shared by the threads that write members.
class MemberWriter {
public:
    MemberWriter(const ZipArchive& archive, const std::vector<PendingMember>& members,
                 Journal& journal, std::uint64_t first, const fs::path& folder,
                 const std::string& rel_path)
        : archive_(archive),
          members_(members),
          journal_(journal),
          first_(first),
          folder_(folder),
          rel_path_(rel_path) {
        std::uint64_t total = 0;
        for (const auto& member : members)
            total += member.size;
        remaining_ = total;
    }

    // Writes every member on `threads` threads (the caller's among them), members taken in
    // archive order; after a failure no member is begun, and the failure of the earliest
    // member is answered.
    Status<InstallError> run(std::size_t threads) {
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back([this] { work(); });
            } catch (...) {
                // The threads started, this one among them, take the rest.
                console_err_caught("[deploy] could not start a zip expansion thread");
                break;
            }
        }
        work();
        for (auto& helper : helpers)
            helper.join();
        if (failure_)
            return fail(std::move(failure_->second));
        return {};
    }

private:
    void work() {
        std::vector<char> scratch(kWriteBuffer);
        for (;;) {
            const std::size_t k = next_.fetch_add(1);
            if (k >= members_.size() || stopped_.load())
                return;
            auto written = write(k, scratch);
            if (!written) {
                std::lock_guard lock(failure_mutex_);
                if (!failure_ || failure_->first > k)
                    failure_.emplace(k, std::move(written).error());
                stopped_.store(true);
                return;
            }
            JournalEntry& entry = journal_.entries[first_ + k];
            entry.state = EntryState::Deployed;
            entry.placed_sha256 = std::move(written).value();
        }
    }

    // Called as `written` more bytes are written, `done` of them by the member in hand; looks
    // whether the rest still leaves the reserve free when due (or when told to).
    Status<InstallError> keep_room(std::uint64_t written, std::uint64_t done, bool now) {
        const std::uint64_t since = unchecked_.fetch_add(written) + written;
        if (!now && since < kRoomCheckEvery)
            return {};
        unchecked_.store(0);
        const std::uint64_t left = remaining_.load();
        return check_disk_room(files_of(journal_), {{folder_, left - std::min(left, done)}},
                               rel_path_);
    }

    // Streams one member into a sibling of its target, renamed over the target at the end
    // (nothing is written through a link); answers the SHA-256 of what it wrote.
    Result<std::string, InstallError> write(std::size_t k, std::span<char> scratch) {
        const PendingMember& member = members_[k];
        const fs::path target(journal_.entries[first_ + k].target_path);
        auto reader = archive_.open_member(member.index);
        if (!reader) {
            return fail(
                InstallError::with_detail(InstallError::Kind::Decompress,
                                          member_label(rel_path_, std::to_string(member.index))));
        }
        TRY(keep_room(0, 0, member.size >= kRoomCheckFrom));
        MemberPieces content(std::move(reader).value(), member.size, scratch);
        auto file = TRY(files_of(journal_).open_replacement(target, 0666));
        auto abandon = [&] {
            file.close();
            discard(files_of(journal_).remove_file(fileops::replacement_sibling(target)),
                    "best effort");
        };
        Sha256 digest;
        std::uint64_t done = 0;
        for (;;) {
            auto piece = content.next();
            if (!piece) {
                // A damaged stream or a CRC-32 mismatch is a failed read of the member; the
                // text names the archive and the member.
                abandon();
                return fail(InstallError::with_detail(
                    InstallError::Kind::Decompress,
                    member_label(rel_path_, archive_.member(member.index).name) + " (" +
                        piece.error().text() + ")"));
            }
            if (piece->empty())
                break;
            digest.update(piece->data(), piece->size());
            auto put =
                files_of(journal_).write_all(file, std::string_view(piece->data(), piece->size()));
            if (!put) {
                abandon();
                return fail(InstallError::from_io(put.error()));
            }
            done += piece->size();
            if (auto room = keep_room(piece->size(), std::min(done, member.size), false); !room) {
                abandon();
                return fail(std::move(room).error());
            }
        }
        TRY(files_of(journal_).commit_replacement(file, target));
        remaining_.fetch_sub(member.size);
        return digest.finish_hex();
    }

    const ZipArchive& archive_;
    const std::vector<PendingMember>& members_;
    Journal& journal_;
    const std::uint64_t first_;
    const fs::path& folder_;
    const std::string& rel_path_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> remaining_{0};  // declared bytes of the members not yet written
    std::atomic<std::uint64_t> unchecked_{0};  // bytes written since the last look
    std::mutex failure_mutex_;
    std::optional<std::pair<std::size_t, InstallError>> failure_;
};

}  // namespace

Status<InstallError> expand_zip(Journal& journal, const fs::path& backup_folder,
                                const fs::path& archive_path, const std::string& rel_path,
                                const StageTrace& stages) {
    fs::path folder = archive_path.parent_path();
    if (folder.empty())
        folder = ".";
    std::optional<StageSpan> stage(std::in_place, stages, "zip-read");
    make_writable(files_of(journal), archive_path);
    auto read = read_large_file(archive_path);
    if (!read) {
        const auto& error = read.error();
        return fail(
            InstallError::from_io(error.kind == RegularFileError::Kind::Io
                                      ? error.io
                                      : IoError::from_errno(EINVAL, archive_path.string())));
    }
    auto archive = ZipArchive::open(read->bytes());
    if (!archive) {
        console_err("[deploy] " + rel_path +
                    " is named as an archive but could not be opened as one — left in place as "
                    "an ordinary file");
        return {};
    }

    stage.emplace(stages, "zip-list");
    Env& env = files_of(journal);
    auto list = TRY(list_members(env, *archive, folder, rel_path));
    std::vector<PendingMember>& pending = list.members;
    if (pending.empty())
        return {};
    if (!journal_has_room(journal.entries.size(), pending.size()))
        return fail(InstallError::from_journal(JournalError::corrupt()));
    // The members and the copies of the files they replace must fit, with room to spare.
    std::uint64_t content = 0;
    std::uint64_t originals = 0;
    for (const auto& member : pending) {
        content += member.size;
        originals += member.original;
    }
    TRY(check_disk_room(env, {{folder, content}, {backup_folder, originals}}, rel_path));

    // Plan. The member folders that are missing are named in the journal, on the device, before
    // any is made, so that a rollback takes back each it leaves empty.
    stage.emplace(stages, "zip-plan");
    std::vector<fs::path> missing;
    {
        std::set<fs::path> seen;
        for (const auto& member : pending) {
            for (auto& made : env.missing_folders(member.target.parent_path())) {
                if (seen.insert(made).second)
                    missing.push_back(std::move(made));
            }
        }
    }
    TRY(persist_made_folders(journal, missing, RecordFlush::Later));
    const std::uint64_t first = journal.entries.size();
    journal.entries.reserve(first + pending.size());
    for (const auto& member : pending) {
        journal.entries.push_back(
            JournalEntry{member.target, std::nullopt, std::nullopt, EntryState::Planned});
    }
    const std::uint64_t end = journal.entries.size();
    TRY(persist_members(journal, first, end, stages));
    TRY(make_member_folders(env, *archive, pending, folder, rel_path));

    // Back up. A target named before (a plan file, the archive, an earlier member) gets a copy of
    // its own beside the first one, so the rollback, walking back, puts the true original last.
    stage.emplace(stages, "zip-backup");
    bool copied = false;
    for (std::size_t k = 0; k < pending.size(); ++k) {
        JournalEntry& entry = journal.entries[first + k];
        auto backup = TRY(back_up_file(env, backup_folder, entry.target_path, BackupFlush::Later));
        if (backup) {
            entry.backup_path = backup->backup_path;
            entry.original_sha256 = backup->original_sha256;
            copied = true;
        }
        entry.state = EntryState::BackedUp;
    }
    if (copied) {
        // The copies are on the device before the journal says they exist.
        TRY(env.sync_file_system(backup_folder));
    }
    TRY(persist_members(journal, first, end, stages));

    // Write: members on several threads, except when a target is named twice, whose members
    // must land in archive order.
    stage.emplace(stages, "zip-write");
    const std::size_t threads =
        list.targets_repeat
            ? 1
            : pass_worker_count(pending.size(), std::thread::hardware_concurrency());
    TRY(MemberWriter(*archive, pending, journal, first, folder, rel_path).run(threads));
    stage.reset();
    TRY(persist_members(journal, first, end, stages));

    // A member written over the archive's own path is a game file now.
    const bool archive_overwritten = std::any_of(
        journal.entries.begin() + static_cast<std::ptrdiff_t>(first), journal.entries.end(),
        [&](const JournalEntry& entry) { return entry.target_path == archive_path; });
    stage.emplace(stages, "zip-remove");
    if (!archive_overwritten)
        discard(env.remove_file(archive_path), "best effort");
    return {};
}

}  // namespace kestova
