#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/install_error.h"
#include "deploy/zip/zip_reader.h"

namespace kestova {

class Env;

// No game file is this large; a member that declares more is refused before anything is made.
inline constexpr std::uint64_t kMaxMemberSize = std::uint64_t{16} << 30;

// One file member to expand.
struct PendingMember {
    std::filesystem::path target;  // moved into its journal entry once planned
    std::uint64_t index = 0;       // in the central directory
    std::uint64_t size = 0;        // declared size of the content
    std::uint64_t original = 0;    // size of the game file it replaces, 0 when none
};

struct MemberList {
    std::vector<PendingMember> members;
    bool targets_repeat = false;  // some target is named by more than one member
};

// The archive's relPath, "#" and the member's index or name, as errors name a member.
std::string member_label(const std::string& rel_path, std::string_view member);

// Every file member with its target, in archive order, before anything is made. Targets follow
// the game folders' case rule; no link on the way may lead out of the member folder; a member
// may not need a folder where another member (or a game file) is a file.
Result<MemberList, InstallError> list_members(Env& env, const ZipArchive& archive,
                                              const std::filesystem::path& folder,
                                              const std::string& rel_path);

// Creates the members' folders; a folder that resolves out of the member folder (a link made
// since the listing) is refused.
Status<InstallError> make_member_folders(Env& env, const ZipArchive& archive,
                                         const std::vector<PendingMember>& members,
                                         const std::filesystem::path& folder,
                                         const std::string& rel_path);

}  // namespace kestova
