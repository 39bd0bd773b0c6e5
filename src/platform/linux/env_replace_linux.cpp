/*
 * Replaces a file by filling a hidden sibling in the same folder and renaming it over the target,
 * so a reader finds either the old content or the new. The sibling's path is computed from the
 * target alone, so opening, filling and renaming can be separate calls that share nothing but the
 * target; the filling must come first. These writes only start the writeback, while the record
 * write flushes its file before the rename.
 */
#include "platform/env.h"

#include <limits.h>
#include <sys/stat.h>

#include "util/discard.h"
#include "util/sha256.h"
#include "util/try.h"

// The writes made of the Env's operations: the replacing writes and the records.
namespace kestova {

using namespace fileops;

// The hash keeps the name at 9 + 16 = 25 characters, so a target whose own name is near NAME_MAX
// still gets a valid sibling. One target always gives one name, so two writes to the same target
// must not overlap.
std::filesystem::path fileops::replacement_sibling(const std::filesystem::path& target) {
    return target.parent_path() /
           (".kestova-" + sha256_hex(target.filename().native()).substr(0, 16));
}

void Env::remove_replacement_leftovers(const std::filesystem::path& target) {
    remove_leftover(replacement_sibling(target));
    // The second form adds a dot and a 12-byte suffix, 13 bytes in all: with NAME_MAX at 255, a
    // name above 242 bytes cannot have such a sibling.
    const std::string name = target.filename().native();
    if (name.size() + 13 <= NAME_MAX)
        remove_leftover(target.parent_path() / ("." + name + ".kestova-new"));
}

Result<File, IoError> Env::open_replacement(const std::filesystem::path& target, Permissions mode,
                                            ReplaceMode rule) {
    bool exact = rule == ReplaceMode::Exact;
    struct stat st;
    // Unless the rule is Exact, a regular file at the target passes on its own permission bits and
    // `mode` serves only a new file. A link is not followed, so it does not lend the mode of what
    // it points to.
    if (!exact && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The owner's write bit is added: a target at 0555 gives a replacement at 0755.
        mode = (st.st_mode & 07777) | S_IWUSR;
        exact = true;
    }
    auto sibling = replacement_sibling(target);
    // A sibling left by a crash is ours; a link there must not be written through.
    remove_leftover(sibling);
    auto file = open_for_write(sibling, OpenMode::CreateNew, mode);
    if (file && exact)
        discard(set_mode(*file, mode), "best effort");  // whatever the umask
    return file;
}

// Until this rename the target is untouched. A failure removes the sibling, so another try has to
// fill it again.
Status<IoError> Env::name_replacement(const std::filesystem::path& target) {
    auto sibling = replacement_sibling(target);
    auto renamed = rename_replacing(sibling, target);
    if (!renamed)
        remove_leftover(sibling);
    return renamed;
}

// For a file from open_replacement that the caller filled; `target` must be the same path, as the
// sibling is found from it.
Status<IoError> Env::commit_replacement(File& file, const std::filesystem::path& target) {
    file.close();
    return name_replacement(target);
}

// The sibling, filled by `fill`, left unnamed; the sibling goes on a failure.
template <class Fill>
Status<IoError> Env::write_through_sibling(const std::filesystem::path& target, Permissions mode,
                                           ReplaceMode rule, Fill fill) {
    auto file = TRY(open_replacement(target, mode, rule));
    auto written = fill(file);
    if (!written) {
        file.close();
        remove_leftover(replacement_sibling(target));
        return written;
    }
    // Replacements are flushed together; started now, the writing overlaps the rest of the pass.
    start_writeback(file);
    return {};
}

Status<IoError> Env::write_replacement(const std::filesystem::path& target, std::string_view bytes,
                                       Permissions mode, ReplaceMode rule) {
    return write_through_sibling(target, mode, rule,
                                 [&](File& file) { return write_all(file, bytes); });
}

Status<IoError> Env::write_replacement_copying(const std::filesystem::path& target, int source,
                                               Permissions mode, ReplaceMode rule) {
    return write_through_sibling(target, mode, rule,
                                 [&](File& file) { return copy_file(file, source); });
}

Status<IoError> Env::replace_file(const std::filesystem::path& target, std::string_view bytes,
                                  Permissions mode, ReplaceMode rule) {
    // A failed fill has already removed its sibling, so there is nothing to clean up here.
    auto written = write_replacement(target, bytes, mode, rule);
    if (!written)
        return written;
    return name_replacement(target);
}

Status<IoError> Env::replace_file_copying(const std::filesystem::path& target, int source,
                                          Permissions mode, ReplaceMode rule) {
    auto written = write_replacement_copying(target, source, mode, rule);
    if (!written)
        return written;
    return name_replacement(target);
}

Status<IoError> Env::write_record_file(const std::filesystem::path& target,
                                       const std::filesystem::path& sibling, std::string_view bytes,
                                       Permissions mode, OnFailure on_failure) {
    // One lambda gathers every failure, so the sibling's removal is decided in one place.
    auto written = [&]() -> Status<IoError> {
        auto file = TRY(open_for_write(sibling, OpenMode::Truncate, mode));
        if (auto put = write_all(file, bytes); !put)
            return put;
        // Flushed before the rename: in the other order a power cut could leave the target's name
        // on content that never reached the device.
        if (auto flushed = flush(file); !flushed)
            return flushed;
        return rename_replacing(sibling, target);
    }();
    if (!written) {
        if (on_failure == OnFailure::RemoveSibling)
            remove_leftover(sibling);
        return written;
    }
    // Best effort, as not every file system lets a folder be flushed.
    discard(sync_path(target.parent_path().empty() ? "." : target.parent_path()), "best effort");
    return {};
}

}  // namespace kestova
