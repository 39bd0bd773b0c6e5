/*
 * Turns an archive's central directory into the list of files to write, and afterwards creates the
 * folders those files need. list_members takes the members in archive order; each must open, have
 * an acceptable path and size, resolve to a target inside the member folder and clash with no
 * earlier one. The first that fails ends the listing, before anything has been made.
 * make_member_folders later works from that list and tests the real folders again, because the
 * disk may have changed in between. Both measure against the canonical member folder, so it must
 * exist when either is called.
 */
#include "deploy/zip_listing.h"

#include <set>
#include <system_error>
#include <unordered_map>

#include "deploy/game_path.h"
#include "deploy/texts.h"
#include "deploy/zip/member_path.h"
#include "platform/env.h"
#include "util/placeholder.h"
#include "util/try.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

InstallError io_failure(const std::error_code& ec, const fs::path& path) {
    return InstallError::from_io(IoError::from_errno(ec.value(), path.string()));
}

// Finds a member that needs a folder where another member, or a game file, is a file: by the
// case rule both resolve to one path, and the file system cannot hold a file and a folder there.
class ClashFinder {
public:
    ClashFinder(Env& env, const ZipArchive& archive, const fs::path& folder,
                const std::string& rel_path)
        : env_(env), archive_(archive), folder_(folder), rel_path_(rel_path) {}

    // Takes the target of member `index`; answers the clash it makes with those taken before.
    Status<InstallError> add(const fs::path& target, std::uint64_t index, bool& repeated) {
        // An earlier member already needs this path as a folder. After "a/b.txt" has recorded "a"
        // in folders_, a file member "a" fails here.
        if (auto owner = folders_.find(target.native()); owner != folders_.end())
            return fail(clash(index, label(owner->second)));
        // emplace leaves the first member's index in place when the target is known, so a second
        // member with the same target is only reported through `repeated` and is no clash.
        repeated = !files_.emplace(target.native(), index).second;
        // Climbs from the target's parent up to the member folder, which is itself left out. The
        // length test also ends the climb when no ancestor is spelled like folder_; parent_path()
        // of a root is the root again, so comparing paths alone might never stop.
        for (fs::path at = target.parent_path();
             at.native().size() > folder_.native().size() && at != folder_; at = at.parent_path()) {
            if (!folders_.emplace(at.native(), index).second)
                break;  // taken before, with every folder above it
            // Catches the opposite order to the lookup in folders_: the file "a" came first and
            // "a/b.txt" now needs it as a folder.
            if (auto file = files_.find(at.native()); file != files_.end())
                return fail(clash(index, label(file->second)));
            // Links are followed, so a link to a folder serves as a folder. A path whose status
            // cannot be had, such as one not there yet, is no clash.
            auto status = env_.entry_status(at, fileops::FollowLinks::Yes);
            if (status && status->type != fileops::EntryType::Folder)
                return fail(clash(index, at.string()));
        }
        return {};
    }

private:
    std::string label(std::uint64_t index) const {
        return member_label(rel_path_, archive_.member(index).name);
    }
    InstallError clash(std::uint64_t index, const std::string& other) const {
        return InstallError::with_detail(
            InstallError::Kind::NameClash,
            fill_placeholders(kClashingPairText, {label(index), other}));
    }

    Env& env_;
    const ZipArchive& archive_;
    const fs::path& folder_;
    const std::string& rel_path_;
    std::unordered_map<std::string, std::uint64_t> files_;    // target -> first member
    std::unordered_map<std::string, std::uint64_t> folders_;  // folder -> first member below it
};

}  // namespace

std::string member_label(const std::string& rel_path, std::string_view member) {
    return rel_path + "#" + std::string(member);
}

Result<MemberList, InstallError> list_members(Env& env, const ZipArchive& archive,
                                              const fs::path& folder, const std::string& rel_path) {
    std::error_code ec;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec)
        return fail(io_failure(ec, folder));
    CaseResolver resolver(env);
    LinkChecker links(env, canonical_folder, folder);
    ClashFinder clashes(env, archive, folder, rel_path);
    MemberList list;
    for (std::uint64_t i = 0; i < archive.member_count(); ++i) {
        // The reader is dropped at once: opening serves only to refuse encrypted, unsupported or
        // misplaced members before any file is touched. Folder entries go through this too, since
        // they are skipped only below.
        if (auto opened = archive.open_member(i); !opened) {
            return fail(InstallError::with_detail(InstallError::Kind::Decompress,
                                                  member_label(rel_path, std::to_string(i))));
        }
        const ZipMember member = archive.member(i);
        if (member.is_folder())
            continue;
        auto safe = safe_member_path(member.name);
        if (!safe)
            return fail(InstallError::unsafe_path(member_label(rel_path, member.name)));
        if (member.size > kMaxMemberSize) {
            return fail(InstallError::with_detail(InstallError::Kind::ArchiveTooLarge,
                                                  member_label(rel_path, member.name)));
        }
        // Filled by resolve with what stands at the target. The folder test, the link check and
        // the size of the replaced file below all rest on it.
        std::optional<fileops::EntryStatus> entry;
        fs::path target = resolver.resolve(folder, safe->components, entry);
        std::error_code type_ec;
        // A file cannot take the place of a folder, and a link leading to one counts as a folder
        // too. With type_ec a dangling link gives false instead of an exception.
        const bool is_folder =
            entry &&
            (entry->type == fileops::EntryType::Folder ||
             (entry->type == fileops::EntryType::Link && fs::is_directory(target, type_ec)));
        if (links.check(target.lexically_relative(folder), entry) != LinkCheck::Inside ||
            is_folder) {
            return fail(InstallError::unsafe_path(member_label(rel_path, member.name)));
        }
        bool repeated = false;
        TRY(clashes.add(target, i, repeated));
        list.targets_repeat = list.targets_repeat || repeated;
        // expand_zip adds these up to judge the room the backups need. Only a regular file counts
        // with its size; a link adds 0.
        const std::uint64_t original =
            entry && entry->type == fileops::EntryType::File ? entry->size : 0;
        list.members.push_back({std::move(target), i, member.size, original});
    }
    return list;
}

Status<InstallError> make_member_folders(Env& env, const ZipArchive& archive,
                                         const std::vector<PendingMember>& members,
                                         const fs::path& folder, const std::string& rel_path) {
    std::error_code ec;
    const fs::path canonical_folder = fs::canonical(folder, ec);
    if (ec)
        return fail(io_failure(ec, folder));
    // Members often share a parent, so each distinct one is made and checked once.
    std::set<fs::path> done;
    for (const auto& member : members) {
        fs::path parent = member.target.parent_path();
        if (!done.insert(parent).second)
            continue;
        fs::path relative = parent.lexically_relative(folder);
        // This test on the path's text comes before make_folders, so that a refused parent is
        // never created. With the folder "g/mods", the parent "g/mods/a" gives "a" and passes,
        // while "g/other" gives "../other" and is refused.
        for (const auto& part : relative) {
            if (part == ".." || relative.is_absolute()) {
                return fail(InstallError::unsafe_path(
                    member_label(rel_path, archive.member(member.index).name)));
            }
        }
        TRY(env.make_folders(parent, 0777));
        // canonical needs an existing path, so links can be resolved only after the folder is
        // made.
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

}  // namespace kestova
