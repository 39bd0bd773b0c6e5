/*
 * Carries single files through a deployment: saves the original, turns a stored blob into the game
 * file, and tells by digest what a path holds. Backups go from back_up_original through
 * back_up_file, which picks a free name, copies, and reads the copy back before reporting it.
 * Placement goes from place_file through place_content to either a direct copy or a decode in
 * memory, and the SHA-256 is compared before the destination is touched. Placements share one
 * PlaceContext, whose atomic counter is the only part of it changed here.
 */
#include "deploy/steps.h"

#include <brotli/decode.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <memory>

#include "deploy/game_path.h"
#include "platform/env.h"
#include "platform/file_digest.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/sha256.h"
#include "util/try.h"
#include "util/utf8.h"
#include "vault/layout.h"

namespace kestova {

// Follows links, so the mode examined is that of the file a link leads to. Does nothing for a path
// without a status, a folder, or a file whose owner write bit is already set.
void make_writable(Env& env, const std::filesystem::path& path) {
    auto status = env.entry_status(path, fileops::FollowLinks::Yes);
    if (!status || status->type == fileops::EntryType::Folder ||
        (status->permissions & fileops::kOwnerWrite))
        return;
    discard(env.set_mode(path, status->permissions | fileops::kOwnerWrite), "the write reports it");
}

// Tries the cached state first and reads the file only when that settles nothing. A cache miss or
// a stale stamp therefore costs a full read and hash, but never by itself makes the answer false.
bool verify_deployed_file(Env& env, const PathList& destinations, const FileStateCache& cache,
                          std::size_t index, const ManifestFile& file) {
    auto key = file_state_key(file.target_root, file.rel_path);
    const std::filesystem::path destination = destinations[index];
    if (const FileState* state = cache.find(key)) {
        // The shortcut needs the recorded digest to be the wanted one and the file's present size
        // and mtime to equal the recorded ones. A recorded mtime of 0 never qualifies, so such an
        // entry always leads to the full hash below.
        if (state->sha == file.sha256_plain && state->mtime != 0) {
            auto stamp = file_stamp(env, destination);
            if (stamp && stamp->size == state->size && stamp->mtime == state->mtime)
                return true;
        }
    }
    auto bytes = env.read_file(destination);
    if (!bytes)
        return false;
    return sha256_hex(*bytes) == file.sha256_plain;
}

// The prefix is taken from the whole path, so two files with the same name in different folders
// get different backup names, while the same target gets the same base name on each call.
std::string backup_file_name(const std::filesystem::path& target) {
    std::string text = utf8_lossy(target.native());
    std::string prefix = sha256_hex(text).substr(0, 16);
    std::string name = target.has_filename() ? utf8_lossy(target.filename().native()) : "file";
    // A name near the file system's limit is cut (at a character) so that the copy's name, with
    // its prefix and a number for a second copy, still fits; the prefix keeps it apart.
    constexpr std::size_t kRoom = kMaxFileNameBytes - 17 - 5;
    // kRoom is 255 - 17 - 5 = 233 bytes: 17 for the 16 digits and the hyphen, 5 for ".1000", the
    // highest number first_free_name tries.
    if (name.size() > kRoom) {
        std::size_t cut = kRoom;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it
        // stands on a character's first byte. If a two-byte character fills bytes 232 and 233, the
        // cut goes from 233 to 232 and the whole character is dropped.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return prefix + "-" + name;
}

namespace {

// Reads an open file in pieces of at most 1 MiB (smaller for a smaller file), each piece as full
// as the file allows.
class PieceReader {
public:
    // The extra byte lets a small file end within its first piece: a 10-byte file gets an 11-byte
    // buffer, so the read after the tenth byte returns 0 and sets at_end_. The lower bound of 1
    // keeps the buffer from being empty.
    PieceReader(Env& env, const fileops::File& file, std::uint64_t size_hint)
        : env_(env),
          file_(file),
          buffer_(static_cast<std::size_t>(std::clamp<std::uint64_t>(size_hint + 1, 1, kPiece))) {}

    // The view points into buffer_ and is overwritten by the next call, so a piece must be used up
    // before asking for another. An empty view means that nothing was left to read.
    Result<std::string_view, IoError> next() {
        std::size_t filled = 0;
        // One read may return fewer bytes than asked for, so reading goes on until the buffer is
        // full or a read returns 0.
        while (filled < buffer_.size()) {
            auto n = TRY(env_.read_some(file_, buffer_.data() + filled, buffer_.size() - filled));
            if (n == 0) {
                at_end_ = true;
                break;
            }
            filled += n;
        }
        return std::string_view(buffer_.data(), filled);
    }
    bool at_end() const { return at_end_; }

private:
    static constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
    Env& env_;
    const fileops::File& file_;
    std::vector<char> buffer_;
    bool at_end_ = false;
};

// Creates the backup under the first free name: `base`, then `base.1`, `base.2`, ...
template <class Make>
Result<std::filesystem::path, IoError> first_free_name(const std::filesystem::path& folder,
                                                       const std::string& base, Make make) {
    std::filesystem::path copy = folder / base;
    for (int n = 1;; ++n) {
        // `make` must fail with EEXIST on a taken name rather than overwrite it; that is what
        // keeps earlier backups intact. Any other error ends the search at once, as does a clash
        // on `base.1000`, the last name tried.
        auto made = make(copy);
        if (made || made.error().code != EEXIST || n > 1000) {
            if (!made)
                return fail(std::move(made).error());
            return copy;
        }
        copy = folder / (base + "." + std::to_string(n));
    }
}

std::optional<std::string> link_text(const std::filesystem::path& path) {
    std::error_code ec;
    auto text = std::filesystem::read_symlink(path, ec);
    if (ec)
        return std::nullopt;
    return text.native();
}

// Recreates the link instead of copying what it leads to, so a link whose target is missing can
// still be backed up. The digest covers the link's text, which is also what entry_digest computes
// for a link.
Result<std::optional<OriginalBackup>, InstallError> back_up_link(
    Env& env, const std::filesystem::path& backup_folder, const std::filesystem::path& target) {
    auto text = link_text(target);
    if (!text)
        return fail(InstallError::from_io(IoError::last(target.string())));
    auto copy = TRY(first_free_name(
        backup_folder, backup_file_name(target),
        [&](const std::filesystem::path& path) { return env.make_link(path, *text); }));
    // Both sides are optional, so a copy whose text cannot be read back counts as a mismatch too.
    if (link_text(copy) != text) {
        return fail(InstallError::with_detail(InstallError::Kind::HashMismatch, target.string()));
    }
    return std::optional<OriginalBackup>{OriginalBackup{copy, sha256_hex(*text)}};
}

}  // namespace

// Links are recognised before any content is read, so a link is compared by where it points and
// not by the file behind it.
std::optional<std::string> entry_digest(Env& env, const std::filesystem::path& path) {
    auto status = env.entry_status(path);
    if (!status)
        return std::nullopt;
    if (status->type == fileops::EntryType::Link) {
        auto text = link_text(path);
        return text ? std::optional<std::string>(sha256_hex(*text)) : std::nullopt;
    }
    if (status->type != fileops::EntryType::File)
        return std::nullopt;
    auto bytes = env.read_file(path);
    if (!bytes)
        return std::nullopt;
    return sha256_hex(*bytes);
}

Result<std::optional<OriginalBackup>, InstallError> back_up_file(
    Env& env, const std::filesystem::path& backup_folder, const std::filesystem::path& target,
    BackupFlush flush) {
    auto status = env.entry_status(target);
    if (!status)
        return std::optional<OriginalBackup>{};
    if (status->type == fileops::EntryType::Link)
        return back_up_link(env, backup_folder, target);
    // A folder yields an empty optional, which is a success without a backup and not an error.
    if (status->type == fileops::EntryType::Folder)
        return std::optional<OriginalBackup>{};
    // a socket or device cannot be copied, nor read without blocking
    if (status->type != fileops::EntryType::File)
        return fail(InstallError::from_io(IoError::from_errno(ENXIO, target.string())));
    auto original = TRY(env.open_for_read(target));
    fileops::File file;
    auto copy = first_free_name(backup_folder, backup_file_name(target),
                                [&](const std::filesystem::path& path) -> Status<IoError> {
                                    // CreateNew makes a taken name fail, which sends
                                    // first_free_name on to the next one. The opened file is
                                    // handed out through the captured `file`, since
                                    // first_free_name itself returns only the path.
                                    auto opened = TRY(env.open_for_write(
                                        path, fileops::OpenMode::CreateNew, status->permissions));
                                    file = std::move(opened);
                                    return {};
                                });
    if (!copy)
        return fail(InstallError::from_io(std::move(copy).error()));
    // The copy keeps the original's mode bits, whatever the umask.
    discard(env.set_mode(file, status->permissions), "best effort");
    // Piece by piece, so that a large original is never held whole in memory.
    PieceReader reader(env, original, status->size);
    Sha256 hash;
    Status<IoError> written;
    // Stops at the first failed write. The `first` flag lets an empty original through once,
    // giving an empty backup with the digest of no bytes; a later empty piece means that the
    // previous one ended exactly at the end of the file, as with an original of exactly 1 MiB.
    for (bool first = true; written; first = false) {
        auto piece = TRY(reader.next());
        if (piece.empty() && !first)
            break;
        hash.update(piece);
        written = env.write_all(file, piece);
        if (reader.at_end())
            break;
    }
    std::string digest = hash.finish_hex();
    // With BackupFlush::Later this copy is not yet known to be on disk when the call returns; the
    // caller has to flush before relying on it.
    if (written && flush == BackupFlush::Now)
        written = env.flush(file);
    else if (written)
        env.start_writeback(file);
    file.close();
    if (!written)
        return fail(InstallError::from_io(written.error()));
    // Compares the bytes read from the original with what the finished copy holds when opened anew
    // by its path, so it has to come after the last write and the close.
    auto reread = TRY(sha256_file_hex(env, *copy));
    if (reread != digest) {
        return fail(InstallError::with_detail(InstallError::Kind::HashMismatch, target.string()));
    }
    return std::optional<OriginalBackup>{OriginalBackup{*copy, digest}};
}

Result<std::optional<OriginalBackup>, InstallError> back_up_original(
    Env& env, const std::filesystem::path& backup_folder, const DeployItem& item,
    BackupFlush flush) {
    // Follows links, so a link to nothing counts as absent here, although back_up_file still backs
    // up the link itself. A difference from the manifest is only printed; what gets backed up
    // depends on the disk alone.
    auto status = env.entry_status(item.destination, fileops::FollowLinks::Yes);
    bool exists = status && status->type != fileops::EntryType::Folder;
    if (exists != item.file->is_overwrite) {
        std::string line = "[deploy] manifest expected is_overwrite=" +
                           std::string(item.file->is_overwrite ? "true" : "false") + " for " +
                           item.file->rel_path + " but the file " +
                           (exists ? "exists" : "is absent") + " on disk";
        console_err(line);
    }
    return back_up_file(env, backup_folder, item.destination, flush);
}

namespace {

InstallError decompress_error(const ManifestFile& file) {
    return InstallError::with_detail(InstallError::Kind::Decompress, file.rel_path);
}

// Feeds the input in chunks of 64 KiB and drains the output after each. An input of 150000 bytes
// goes in as 65536, 65536 and 18928. `cap` bounds the memory used whatever the stream claims; the
// caller compares the size afterwards.
Result<std::string, InstallError> decode_brotli(const ManifestFile& file, const std::string& in,
                                                std::uint64_t cap) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return fail(decompress_error(file));
    std::string out;
    out.reserve(cap);
    constexpr std::size_t kInputChunk = 65536;
    std::size_t offset = 0;
    char buffer[65536];
    while (true) {
        std::size_t chunk = std::min(kInputChunk, in.size() - offset);
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data() + offset);
        std::size_t avail_in = chunk;
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
        // The decoder moves next_in and avail_in forward itself, so they are set once per chunk
        // and kept across these calls, while the output buffer is offered afresh each time.
        while (true) {
            std::size_t room = std::min<std::uint64_t>(sizeof buffer, cap - out.size());
            auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
            std::size_t avail_out = room;
            result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                   &next_out, nullptr);
            out.append(buffer, room - avail_out);
            if (result == BROTLI_DECODER_RESULT_ERROR)
                return fail(decompress_error(file));
            if (result == BROTLI_DECODER_RESULT_SUCCESS)
                return out;
            // Must come before another round: with the cap reached, `room` would be 0 and the
            // decoder could go on asking for more output without end.
            if (out.size() >= cap)
                return out;  // output beyond the cap is not read
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                break;
        }
        // Reached only when the decoder wants more input. If none is left, the stream ended early,
        // which also makes an empty input an error.
        offset += chunk - avail_in;
        if (offset >= in.size())
            return fail(decompress_error(file));  // stream cut short
    }
}

Result<std::string, InstallError> decode_zstd(const ManifestFile& file, const std::string& in,
                                              const std::string& dictionary, std::uint64_t cap) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context)
        return fail(decompress_error(file));
    if (ZSTD_isError(
            ZSTD_DCtx_loadDictionary(context.get(), dictionary.data(), dictionary.size()))) {
        return fail(decompress_error(file));
    }
    // The nothrow form turns a failed allocation into a Decompress error instead of an exception,
    // and the array is left unfilled because the decoder writes it.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[cap == 0 ? 1 : cap]);
    if (!buffer)
        return fail(decompress_error(file));
    // Content that does not fit in `cap` bytes is an error here, unlike in decode_brotli, which
    // stops at the cap and returns what it has.
    std::size_t n = ZSTD_decompressDCtx(context.get(), buffer.get(), cap, in.data(), in.size());
    if (ZSTD_isError(n))
        return fail(decompress_error(file));
    return std::string(buffer.get(), n);
}

}  // namespace

Result<std::string, InstallError> decompress_content(const ManifestFile& file, std::string stored,
                                                     const std::optional<std::string>& dictionary) {
    // A size_plain of 0 means that the manifest gives no size: the output may then grow to
    // 536870912 bytes (512 MiB) and the size comparison at the end is skipped.
    std::uint64_t cap = file.size_plain == 0 ? kMaxDecodedSize : file.size_plain;
    if (file.compression == "none")
        return stored;
    if (file.compression != "brotli" && file.compression != "zstd") {
        return fail(decompress_error(file));
    }
    // Checked before decoding because both decoders allocate `cap` bytes up front, and `cap` comes
    // from the manifest.
    if (file.size_plain > kMaxDecodedSize)
        return fail(decompress_error(file));
    Result<std::string, InstallError> decoded =
        file.compression == "brotli"
            ? decode_brotli(file, stored, cap)
            : (dictionary ? decode_zstd(file, stored, *dictionary, cap)
                          : Result<std::string, InstallError>(fail(decompress_error(file))));
    if (!decoded)
        return decoded;
    if (file.size_plain != 0 && decoded->size() != file.size_plain) {
        return fail(decompress_error(file));
    }
    return decoded;
}

std::optional<std::string_view> archive_suffix(std::string_view name) {
    // The comparison is case-sensitive, so callers pass a lower-cased name. "mods.tar.gz" gives
    // ".tar.gz"; ".tar" does not match it, since only the end of the name counts.
    for (std::string_view suffix : {".rar", ".7z", ".tar.gz", ".tgz", ".tar"}) {
        if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            return suffix;
        }
    }
    return std::nullopt;
}

namespace {

// Passed to TRY where a blob is read, so those failures are reported as vault errors and stay
// apart from failures to write the destination.
InstallError vault_io(IoError error) {
    return InstallError::from_vault(VaultError::from_io(std::move(error)));
}

// A blob stored as is ("none") is the file: its digest is checked (a received blob was checked
// against its name as it arrived), then the kernel copies it to the destination's sibling, so it
// never passes through memory.
Status<InstallError> place_as_stored(const PlaceContext& context, const DeployItem& item,
                                     const std::filesystem::path& blob, BlobSource from) {
    const ManifestFile& file = *item.file;
    auto source = TRY(context.env->open_for_read(blob), vault_io);
    std::string digest;
    if (from == BlobSource::Received) {
        // For a received blob the name stands in for a digest, so the check below compares
        // blob_name with sha256_plain and the file is not read a second time.
        digest = file.blob_name;
    } else {
        auto hashed = TRY(sha256_fd_hex(source.fd()), vault_io);
        digest = std::move(hashed);
        // Hashing has moved the descriptor to the end of the file; without the rewind the copy
        // below would start there.
        TRY(context.env->rewind(source), vault_io);
    }
    if (digest != file.sha256_plain) {
        // Removing the blob keeps a later placement from meeting the same bad content. A failed
        // removal is ignored, so the mismatch is still what gets reported.
        discard(context.env->remove_file(blob), "best effort");
        return fail(InstallError::with_detail(InstallError::Kind::HashMismatch, file.rel_path));
    }
    TRY(context.naming == PlaceNaming::Now
            ? context.env->replace_file_copying(item.destination, source.fd(), 0666)
            : context.env->write_replacement_copying(item.destination, source.fd(), 0666));
    return {};
}

// Holds the whole decoded content in memory, so that its digest is known before the destination or
// its sibling is written.
Status<InstallError> place_decoded(const PlaceContext& context, const DeployItem& item,
                                   const std::filesystem::path& blob) {
    const ManifestFile& file = *item.file;
    auto stored = TRY(context.env->read_file(blob), vault_io);
    // A static object lets the conditional below yield a reference in both cases, so the
    // dictionary is not copied for each file.
    static const std::optional<std::string> kNoDictionary;
    auto content = decompress_content(file, std::move(stored),
                                      context.dictionary ? *context.dictionary : kNoDictionary);
    if (!content) {
        discard(context.env->remove_file(blob), "best effort");
        return fail(std::move(content).error());
    }
    if (sha256_hex(*content) != file.sha256_plain) {
        discard(context.env->remove_file(blob), "best effort");
        return fail(InstallError::with_detail(InstallError::Kind::HashMismatch, file.rel_path));
    }
    TRY(context.naming == PlaceNaming::Now
            ? context.env->replace_file(item.destination, *content, 0666)
            : context.env->write_replacement(item.destination, *content, 0666));
    return {};
}

Result<bool, InstallError> place_content(PlaceContext& context, const DeployItem& item,
                                         BlobSource from) {
    const ManifestFile& file = *item.file;
    auto folder = context.blob_folder;
    // Without a folder prepared by the caller, the package's folder is looked up again for each
    // file.
    if (folder.empty())
        folder = TRY(package_dir(*context.env, context.package_id));
    auto blob = TRY(blob_file_in(folder, file.blob_name, from));
    TRY(file.compression == "none" ? place_as_stored(context, item, blob, from)
                                   : place_decoded(context, item, blob));
    // Lower-cased once for both suffix tests, so "Data.ZIP" counts as a zip. The warning for other
    // archives comes after placement and does not make it fail.
    std::string lower = lower_case(file.rel_path);
    if (auto suffix = archive_suffix(lower)) {
        std::string line = "[deploy] " + file.rel_path + " is a " + std::string(*suffix) +
                           " archive — only .zip is expanded on deployment, so this file was "
                           "placed as-is and its contents will not reach the game";
        console_err(line);
    }
    return lower.size() >= 4 && lower.substr(lower.size() - 4) == ".zip";
}

}  // namespace

Result<bool, InstallError> place_file(PlaceContext& context, const DeployItem& item,
                                      BlobSource source) {
    auto result = place_content(context, item, source);
    // fetch_add returns the value before the addition, so the + 1 gives each call its own count,
    // starting at 1. Failed placements count as well, so the total still reaches the number of
    // items. With several workers the callbacks may arrive out of order, for example 5 before 4.
    std::uint64_t done = context.done.fetch_add(1) + 1;
    if (context.progress && *context.progress)
        (*context.progress)(done);
    return result;
}

}  // namespace kestova
