#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/env.h"

namespace kestova {

class Env;

// Unicode lower-casing of UTF-8 text (invalid sequences become U+FFFD first).
std::string lower_case(std::string_view text);

// Splits a relative path from the server ("\" and "/" both separate) into its plain components:
// a run of separators counts as one, a trailing separator is ignored, "." after the first
// component is dropped. None when the path is unsafe: empty, a NUL, a drive prefix, a leading
// separator, a leading "." or ".." anywhere.
std::optional<std::vector<std::string>> plain_components(std::string_view relative);
// The components joined with the Windows separator, as shown in messages.
std::string windows_text(const std::vector<std::string>& components);

// The path of `components` below `root` by the case rule of game folders: each component is the
// existing entry of that exact name, else the unique entry whose name matches ignoring letter case,
// else the name as written (and every later component as written).
std::filesystem::path resolve_case(const Env& env, const std::filesystem::path& root,
                                   const std::vector<std::string>& components);

// resolve_case over many paths, listing each folder once. Only for a stretch of work during
// which nothing else changes the folders.
class CaseResolver {
public:
    explicit CaseResolver(const Env& env) : env_(env) {}
    std::filesystem::path resolve(const std::filesystem::path& root,
                                  const std::vector<std::string>& components);
    // The same, with the status of the entry found (not following a link; none when nothing is
    // there), so that callers checking the entry need not look it up again.
    std::filesystem::path resolve(const std::filesystem::path& root,
                                  const std::vector<std::string>& components,
                                  std::optional<fileops::EntryStatus>& entry);

private:
    // A folder's entries by their lower-cased names: the names as they are written, short
    // texts rather than whole paths, for a folder that receives thousands of files.
    using Listing = std::unordered_map<std::string, std::vector<std::string>>;
    const std::vector<std::string>& entries_named(const std::filesystem::path& folder,
                                                  const std::string& lowered);
    // Keyed by the path's text: every key is built the same way (a root joined with names), and
    // a text lookup costs far less than comparing paths component by component.
    const Env& env_;
    std::unordered_map<std::string, Listing> listings_;
    std::unordered_map<std::string, bool> existing_;
};

// True when `path` lies inside `root` comparing whole components (both already canonical).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

enum class LinkCheck { Inside, Outside, Unresolvable };
// Walks `path` below `canonical_root` component by component; every existing link on the way,
// the last component included, must resolve inside the root.
LinkCheck check_links_inside(const Env& env, const std::filesystem::path& canonical_root,
                             const std::filesystem::path& root,
                             const std::filesystem::path& relative);

// check_links_inside over many paths below one root, checking each folder on the way once. Only
// for a stretch of work during which nothing else changes the folders.
class LinkChecker {
public:
    LinkChecker(const Env& env, std::filesystem::path canonical_root, std::filesystem::path root)
        : env_(env), canonical_root_(std::move(canonical_root)), root_(std::move(root)) {}
    LinkCheck check(const std::filesystem::path& relative);
    // The same for a path whose last component's entry status is already known.
    LinkCheck check(const std::filesystem::path& relative,
                    const std::optional<fileops::EntryStatus>& last);

private:
    LinkCheck check_entry(const std::filesystem::path& relative);
    LinkCheck check_link(const std::filesystem::path& relative);
    const Env& env_;
    std::filesystem::path canonical_root_;
    std::filesystem::path root_;
    std::unordered_map<std::string, LinkCheck> checked_;  // by the relative path's text
};

}  // namespace kestova
