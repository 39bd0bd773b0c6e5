/*
 * Turns relative paths, written with either separator, into paths below a root and checks that
 * links on the way do not lead out of that root. plain_components refuses unsafe text and splits
 * the rest; CaseResolver takes those components and walks down from the root, preferring an exact
 * name and falling back to a folder listing keyed by lower_case. LinkChecker walks a relative path
 * in the same manner and resolves each link it meets. Both classes remember what they found about
 * folders and never drop it, so seeing a change made by others takes a new object.
 */
#include "deploy/game_path.h"

#include <locale.h>
#include <wctype.h>

#include <system_error>

#include "util/utf8.h"

namespace kestova {
namespace {

// Made on the first call and kept for the life of the process. It is null when the system has no
// such locale, and lower_case then leaves letters outside ASCII as they are.
locale_t utf8_locale() {
    static locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return made;
    }();
    return locale;
}

}  // namespace

// Works one code point at a time: "A" (65) becomes 65 + 32 = 97, "a", with no locale needed, while
// the rest goes through towlower_l, which gives one code point for one. A letter whose lower case
// would need several is therefore not expanded.
std::string lower_case(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    locale_t locale = utf8_locale();
    for (char32_t c : utf8_code_points(input)) {
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z')
                c += 32;
        } else if (locale != static_cast<locale_t>(0)) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
        }
        append_utf8(out, c);
    }
    return out;
}

std::optional<std::vector<std::string>> plain_components(std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos)
        return std::nullopt;  // the system would cut the name there
    std::string text(relative);
    // Separators are unified before the checks below, so a leading "\" is refused just like a
    // leading "/".
    for (auto& c : text) {
        if (c == '\\')
            c = '/';
    }
    if (text.empty() || text[0] == '/')
        return std::nullopt;
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive so that the text after the last separator is also visited. For
    // "a//b/" the parts are "a", "", "b" and "", the empty ones are skipped, and start ends at 6,
    // past the size of 5.
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        // "a/./b" gives "a" and "b", but "./a" is refused because no part precedes the dot.
        if (part == ".") {
            if (parts.empty())
                return std::nullopt;  // a leading "." is not a plain name
            continue;
        }
        if (part == "..")
            return std::nullopt;
        parts.push_back(std::move(part));
    }
    if (parts.empty())
        return std::nullopt;
    return parts;
}

std::string windows_text(const std::vector<std::string>& components) {
    std::string out;
    for (const auto& part : components) {
        if (!out.empty())
            out.push_back('\\');
        out += part;
    }
    return out;
}

// Lists the folder on the first question about it and answers later ones from memory. The
// reference points into listings_ or to the shared empty list, so the caller must be done with it
// before adding a name to the same list.
const std::vector<std::string>& CaseResolver::entries_named(const std::filesystem::path& folder,
                                                            const std::string& lowered) {
    auto found = listings_.find(folder.native());
    if (found == listings_.end()) {
        Listing listing;
        std::error_code ec;
        // A folder that cannot be opened, such as one not made yet, leaves an empty listing, so
        // names below it are taken as written.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string name = it->path().filename().native();
            listing[lower_case(name)].push_back(name);
        }
        found = listings_.emplace(folder.native(), std::move(listing)).first;
    }
    static const std::vector<std::string> kNone;
    auto named = found->second.find(lowered);
    return named == found->second.end() ? kNone : named->second;
}

std::filesystem::path CaseResolver::resolve(const std::filesystem::path& root,
                                            const std::vector<std::string>& components) {
    std::optional<fileops::EntryStatus> entry;
    return resolve(root, components, entry);
}

// Goes down one component at a time; current is the path settled so far, and each lookup builds on
// it. Nothing is created on disk. The entry is cleared first, so a status left by an earlier call
// cannot pass for this one.
std::filesystem::path CaseResolver::resolve(const std::filesystem::path& root,
                                            const std::vector<std::string>& components,
                                            std::optional<fileops::EntryStatus>& entry) {
    entry.reset();
    std::filesystem::path current = root;
    for (std::size_t k = 0; k < components.size(); ++k) {
        const auto& part = components[k];
        auto exact = current / part;
        // Folders on the way are looked up once for all the paths below them.
        const bool last = k + 1 == components.size();
        // The last component skips the cache, since that holds only a yes or no while the caller
        // wants the full status.
        auto known = last ? existing_.end() : existing_.find(exact.native());
        bool exists = false;
        if (known != existing_.end()) {
            exists = known->second;
        } else {
            auto status = env_.entry_status(exact);
            exists = static_cast<bool>(status);
            if (!last)
                existing_.emplace(exact.native(), exists);
            else if (exists)
                entry = *status;
        }
        if (exists) {
            current = exact;
            continue;
        }
        std::string lowered = lower_case(part);
        const auto& matches = entries_named(current, lowered);
        // With "Data" and "DATA" both present, "data" matches two entries; neither is preferred
        // and the name stays as written.
        if (matches.size() == 1) {
            current /= matches.front();
            // The listing gives only names, so the entry found under another letter case needs its
            // own status lookup.
            if (last) {
                if (auto status = env_.entry_status(current))
                    entry = *status;
            }
            continue;
        }
        // Made as written; a later path naming it in other letter case lands in the same place.
        if (matches.empty())
            listings_[current.native()][lowered].push_back(part);
        // For example "Mods/a" followed by "mods/b" in an empty root: the first call records
        // "Mods" under "mods", the second finds that single match and gives "Mods/b".
        current = exact;
    }
    return current;
}

std::filesystem::path resolve_case(const Env& env, const std::filesystem::path& root,
                                   const std::vector<std::string>& components) {
    return CaseResolver(env).resolve(root, components);
}

// Compares component by component, so "/games/ab" does not count as inside "/games/a", which a
// comparison of text would accept. The root itself counts as inside.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

LinkCheck check_links_inside(const Env& env, const std::filesystem::path& canonical_root,
                             const std::filesystem::path& root,
                             const std::filesystem::path& relative) {
    std::filesystem::path current = root;
    for (const auto& part : relative) {
        current /= part;
        auto status = env.entry_status(current);
        if (!status)
            return LinkCheck::Inside;  // nothing further exists
        if (status->type != fileops::EntryType::Link)
            continue;
        std::error_code ec;
        // Follows the whole chain of links to a real path, and fails for a link whose target does
        // not exist.
        auto target = std::filesystem::canonical(current, ec);
        if (ec)
            return LinkCheck::Unresolvable;
        if (!lies_inside(target, canonical_root))
            return LinkCheck::Outside;
    }
    return LinkCheck::Inside;
}

// Checks every prefix in turn: "mods/a/b" asks about "mods", "mods/a" and "mods/a/b", and a later
// "mods/a/c" looks up only its last part. The first bad result ends the walk, so nothing beneath a
// refused link is examined.
LinkCheck LinkChecker::check(const std::filesystem::path& relative) {
    std::filesystem::path prefix;
    for (const auto& part : relative) {
        prefix /= part;
        auto found = checked_.find(prefix.native());
        LinkCheck result = found != checked_.end() ? found->second : check_entry(prefix);
        if (found == checked_.end())
            checked_.emplace(prefix.native(), result);
        if (result != LinkCheck::Inside)
            return result;
    }
    return LinkCheck::Inside;
}

// The folders go through the cached walk; the last component relies on the given status, which
// must belong to this same path, and its result is not cached. A bare name has no parent and skips
// the first step.
LinkCheck LinkChecker::check(const std::filesystem::path& relative,
                             const std::optional<fileops::EntryStatus>& last) {
    if (relative.has_parent_path()) {
        LinkCheck folders = check(relative.parent_path());
        if (folders != LinkCheck::Inside)
            return folders;
    }
    if (!last || last->type != fileops::EntryType::Link)
        return LinkCheck::Inside;
    return check_link(relative);
}

LinkCheck LinkChecker::check_entry(const std::filesystem::path& relative) {
    auto status = env_.entry_status(root_ / relative);
    if (!status || status->type != fileops::EntryType::Link)
        return LinkCheck::Inside;
    return check_link(relative);
}

// Expects a path already known to be a link. The comparison holds only if canonical_root_ is
// canonical too, as the resolved target is.
LinkCheck LinkChecker::check_link(const std::filesystem::path& relative) {
    auto current = root_ / relative;
    std::error_code ec;
    auto target = std::filesystem::canonical(current, ec);
    if (ec)
        return LinkCheck::Unresolvable;
    return lies_inside(target, canonical_root_) ? LinkCheck::Inside : LinkCheck::Outside;
}

}  // namespace kestova
