#include "deploy/zip_expand.h"

#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/console.h"
#include "deploy/file_ops.h"
#include "deploy/game_path.h"
#include "deploy/journal_log.h"
#include "deploy/pipeline.h"
#include "deploy/steps.h"
#include "deploy/zip/member_path.h"
#include "deploy/zip/zip_reader.h"
#include "util/file_write.h"
#include "util/sha256.h"
#include "util/try.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

struct PendingMember {
    fs::path target;
    std::uint64_t index = 0;
};

std::string member_label(const std::string& rel_path, std::string_view member) {
    return rel_path + "#" + std::string(member);
}

InstallError open_failure(const std::string& rel_path, std::uint64_t index) {
    return InstallError::with_detail(InstallError::Kind::Decompress,
                                     member_label(rel_path, std::to_string(index)));
}

InstallError io_failure(const std::error_code& ec, const fs::path& path) {
    return InstallError::from_io(IoError::from_errno(ec.value(), path.string()));
}

// Every file member with its target, in archive order, before anything is made. Targets follow
// the game folders' case rule, and no link on the way may lead out of the member folder.
Result<std::vector<PendingMember>, InstallError> list_members(const ZipArchive& archive,
                                                              const fs::path& folder,
                                                              const std::string& rel_path) {
    std::error_code ec;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec)
        return fail(io_failure(ec, folder));
    CaseResolver resolver;
    LinkChecker links(canonical_folder, folder);
    std::vector<PendingMember> pending;
    for (std::uint64_t i = 0; i < archive.member_count(); ++i) {
        if (auto opened = archive.open_member(i); !opened)
            return fail(open_failure(rel_path, i));
        const ZipMember& member = archive.member(i);
        if (member.is_folder())
            continue;
        auto safe = safe_member_path(member.name);
        if (!safe)
            return fail(InstallError::unsafe_path(member_label(rel_path, member.name)));
        fs::path target = resolver.resolve(folder, safe->components);
        std::error_code type_ec;
        if (links.check(target.lexically_relative(folder)) != LinkCheck::Inside ||
            fs::is_directory(target, type_ec)) {
            return fail(InstallError::unsafe_path(member_label(rel_path, member.name)));
        }
        pending.push_back({std::move(target), i});
    }
    return pending;
}

// Creates the member folders; a folder that resolves out of the member folder (a link made
// since the listing) is refused. Nothing is made for a path not wholly inside it by its text.
Status<InstallError> make_member_folders(const ZipArchive& archive,
                                         const std::vector<PendingMember>& pending,
                                         const fs::path& folder, const std::string& rel_path) {
    std::error_code ec;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec)
        return fail(io_failure(ec, folder));
    std::set<fs::path> done;
    for (const auto& member : pending) {
        fs::path parent = member.target.parent_path();
        if (!done.insert(parent).second)
            continue;
        fs::path relative = parent.lexically_relative(folder);
        for (const auto& part : relative) {
            if (part == ".." || relative.is_absolute()) {
                return fail(InstallError::unsafe_path(
                    member_label(rel_path, archive.member(member.index).name)));
            }
        }
        TRY(fileops::make_folders(parent, 0777), InstallError::from_io);
        fs::path canonical = fs::canonical(parent, ec);
        if (ec)
            return fail(io_failure(ec, parent));
        if (!lies_inside(canonical, canonical_folder)) {
            return fail(InstallError::unsafe_path(
                member_label(rel_path, archive.member(member.index).name)));
        }
    }
    return {};
}

// Streams one member through one 8192-byte buffer into a sibling of its target, renamed over the
// target at the end (nothing is written through a link); answers the SHA-256 of what it wrote.
Result<std::string, InstallError> write_member(const ZipArchive& archive,
                                               const PendingMember& member,
                                               const std::string& rel_path) {
    auto reader = archive.open_member(member.index);
    if (!reader)
        return fail(open_failure(rel_path, member.index));
    auto file = TRY(fileops::open_replacement(member.target, 0666), InstallError::from_io);
    auto abandon = [&] {
        file.close();
        (void)fileops::remove_file(fileops::replacement_sibling(member.target));
    };
    Sha256 digest;
    char buffer[8192];
    for (;;) {
        auto count = reader->read(buffer, sizeof buffer);
        if (!count) {
            // A damaged stream or a CRC-32 mismatch is a failed read of the member; the text
            // names the archive and the member.
            abandon();
            return fail(InstallError::with_detail(
                InstallError::Kind::Decompress,
                member_label(rel_path, archive.member(member.index).name) + " (" +
                    count.error().text() + ")"));
        }
        if (*count == 0)
            break;
        digest.update(buffer, *count);
        auto written = fileops::write_all(file, std::string_view(buffer, *count));
        if (!written) {
            abandon();
            return fail(InstallError::from_io(written.error()));
        }
    }
    TRY(fileops::commit_replacement(file, member.target), InstallError::from_io);
    return digest.finish_hex();
}

}  // namespace

Status<InstallError> expand_zip(Journal& journal, const fs::path& backup_folder,
                                const fs::path& archive_path, const std::string& rel_path) {
    fs::path folder = archive_path.parent_path();
    if (folder.empty())
        folder = ".";
    make_writable(archive_path);
    auto bytes = TRY(read_file(archive_path), InstallError::from_io);
    auto archive = ZipArchive::open(bytes);
    if (!archive) {
        console_err("[deploy] " + rel_path +
                    " is named as an archive but could not be opened as one — left in place as "
                    "an ordinary file");
        return {};
    }
    if (archive->member_count() > kMaxArchiveMembers || archive->total_size() > kMaxExpandedSize) {
        return fail(InstallError::with_detail(InstallError::Kind::ArchiveTooLarge, rel_path));
    }

    auto listed = TRY(list_members(*archive, folder, rel_path));
    const std::vector<PendingMember>& pending = listed;
    if (pending.empty())
        return {};
    if (!journal_has_room(journal.entries.size(), pending.size()))
        return fail(InstallError::from_journal(JournalError::corrupt()));

    // Plan. The member folders that are missing are named in the journal, on the device, before
    // any is made, so that a rollback takes back each it leaves empty.
    std::vector<fs::path> missing;
    {
        std::set<fs::path> seen;
        for (const auto& member : pending) {
            for (auto& made : fileops::missing_folders(member.target.parent_path())) {
                if (seen.insert(made).second)
                    missing.push_back(std::move(made));
            }
        }
    }
    TRY(persist_made_folders(journal, missing, RecordFlush::Later), InstallError::from_journal);
    const std::uint64_t first = journal.entries.size();
    for (const auto& member : pending) {
        journal.entries.push_back(
            JournalEntry{member.target, std::nullopt, std::nullopt, EntryState::Planned});
    }
    const std::uint64_t end = journal.entries.size();
    TRY(persist_entry_range(journal, first, end), InstallError::from_journal);
    auto made = make_member_folders(*archive, pending, folder, rel_path);
    if (!made)
        return made;

    // Back up. A target named before (a plan file, the archive, an earlier member) gets a copy of
    // its own beside the first one, so the rollback, walking back, puts the true original last.
    bool copied = false;
    for (std::size_t k = 0; k < pending.size(); ++k) {
        auto backup = TRY(back_up_file(backup_folder, pending[k].target, BackupFlush::Later));
        JournalEntry& entry = journal.entries[first + k];
        if (backup) {
            entry.backup_path = backup->backup_path;
            entry.original_sha256 = backup->original_sha256;
            copied = true;
        }
        entry.state = EntryState::BackedUp;
    }
    if (copied) {
        // The copies are on the device before the journal says they exist.
        TRY(fileops::sync_file_system(backup_folder), InstallError::from_io);
    }
    TRY(persist_entry_range(journal, first, end), InstallError::from_journal);

    // Write.
    bool archive_overwritten = false;
    for (std::size_t k = 0; k < pending.size(); ++k) {
        auto written = TRY(write_member(*archive, pending[k], rel_path));
        journal.entries[first + k].state = EntryState::Deployed;
        journal.entries[first + k].placed_sha256 = std::move(written);
        archive_overwritten = archive_overwritten || pending[k].target == archive_path;
    }
    TRY(persist_entry_range(journal, first, end), InstallError::from_journal);

    // A member written over the archive's own path is a game file now.
    if (!archive_overwritten)
        (void)fileops::remove_file(archive_path);
    return {};
}

}  // namespace kestova
