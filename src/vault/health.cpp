/*
 * Checks that each blob in the vault still matches its name and remembers when that was last done.
 * verify_vault runs journal recovery, asks verification_due whether to go on, claims the flag
 * behind verify_in_progress, and has walk_vault pass each package folder to walk_package, which
 * hashes blobs and deletes what does not match. A finished walk saves a fresh health.json, a
 * failed one sets needs_verify, and the next due check reads that back. A record that cannot be
 * read loads as zeros, which count as never verified, so losing it leads to a walk and not to an
 * error.
 */
#include "vault/health.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/data_file.h"
#include "base/data_root.h"
#include "base/diag.h"
#include "platform/env.h"
#include "platform/file_digest.h"
#include "platform/regular_file.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/json.h"
#include "util/placeholder.h"
#include "util/sha256.h"
#include "util/try.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "vault/layout.h"
#include "vault/store_lock.h"
#include "vault/texts.h"

namespace kestova {

namespace fs = std::filesystem;

// The record is three numbers; anything larger is damaged.
constexpr std::uint64_t kMaxHealthBytes = 65536;

Result<fs::path, IoError> health_path(Env& env) {
    auto folder = data_folder(env);
    if (!folder) {
        return fail(IoError::from_errno(ENOENT, "no data root"));
    }
    TRY(create_private_folder(env, *folder));
    return *folder / "health.json";
}

HealthState parse_health(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) {
        return {};
    }
    HealthState record;
    const Json& object = *parsed;
    // A key that is absent or of the wrong type keeps its default, and the other keys still count.
    // A last_full_verify of -5 is not an unsigned number, so it stays 0 and the next due check
    // asks for a walk.
    if (auto it = object.find("last_full_verify"); it != object.end() && it->is_number_unsigned()) {
        record.last_full_verify = it->get<std::uint64_t>();
    }
    if (auto it = object.find("needs_verify"); it != object.end() && it->is_boolean()) {
        record.needs_verify = it->get<bool>();
    }
    if (auto it = object.find("last_discarded"); it != object.end() && it->is_number_unsigned()) {
        record.last_discarded = it->get<std::uint64_t>();
    }
    return record;
}

// The keys must match those parse_health looks up: a mismatch gives no error there and silently
// reads back as the default.
std::string serialize_health(const HealthState& record) {
    OrderedJson object;
    object["last_full_verify"] = record.last_full_verify;
    object["needs_verify"] = record.needs_verify;
    object["last_discarded"] = record.last_discarded;
    return dump_compact(object);
}

HealthState load_health(Env& env) {
    auto path = health_path(env);
    if (!path) {
        return {};
    }
    auto text = read_data_file(*path, kMaxHealthBytes);
    if (!text) {
        return {};
    }
    return parse_health(*text);
}

Status<IoError> save_health(Env& env, const HealthState& record) {
    auto path = TRY(health_path(env));
    return env.write_file_synced(path, serialize_health(record));
}

Status<IoError> mark_needs_verify(Env& env) {
    HealthState record = load_health(env);
    if (record.needs_verify) {
        return {};
    }
    record.needs_verify = true;
    return save_health(env, record);
}

// A function-local static, so every caller gets the same flag, set up on first use. verify_vault
// claims and clears it; read_vault_stats just reads it.
std::atomic<bool>& verify_in_progress() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {

// Answers whether "pkg-" is followed by one whole signed 64-bit number. "pkg-7", "pkg-007" and
// "pkg--3" pass; "pkg-", "pkg-12x" and "pkg-9223372036854775808", one past the largest value, do
// not.
bool parse_package_folder(const std::string& name) {
    if (!name.starts_with("pkg-") || name.size() == 4) {
        return false;
    }
    std::string_view digits(name);
    digits.remove_prefix(4);
    // from_chars takes a leading minus but no plus, so one plus is stripped by hand. A second sign
    // is refused, or "pkg-+-3" would pass as -3.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-' || digits.front() == '+') {
            return false;
        }
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
}

constexpr std::size_t kMaxHashWorkers = 8;
constexpr std::size_t kHashBufferBytes = std::size_t{256} << 10;  // stays in the L2 cache

// Only a regular file is read, opened without following a link and without blocking (a FIFO
// named like a blob would wait for a writer for good); anything else counts as damaged.
bool blob_is_sound(const fs::path& path, const std::string& name, char* buffer) {
    auto file = open_regular_file(path, LinkRule::Refuse);
    if (!file)
        return false;
    auto digest = sha256_fd_hex(file->fd.get(), buffer, kHashBufferBytes);
    return digest && *digest == name;
}

struct ListedBlob {
    fs::path path;
    std::string name;
};

// Hashes the blobs on a few workers that take them in list order; answers each one's
// soundness in that order, or nothing when a worker ended without finishing its share.
std::optional<std::vector<char>> blobs_are_sound(const std::vector<ListedBlob>& blobs) {
    // One char per blob rather than vector<bool>, whose packed bits threads could not write at the
    // same time. Each index is handed out once, so no two workers write the same element.
    std::vector<char> sound(blobs.size(), 0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferBytes);
        for (std::size_t i; (i = next.fetch_add(1)) < blobs.size();) {
            sound[i] = blob_is_sound(blobs[i].path, blobs[i].name, buffer.get()) ? 1 : 0;
        }
    };
    // The calling thread is one of the workers. With 3 blobs and a worker_count of 1 this is
    // min(8, 3, max(2, 1)) = 2: one helper and this thread. With no blobs it is 0, and work()
    // finds nothing to take.
    const std::size_t workers = std::min<std::size_t>(
        {kMaxHashWorkers, blobs.size(), std::max<std::size_t>(2, runtime::worker_count())});
    std::vector<runtime::JoinHandle<void>> helpers;
    helpers.reserve(workers);
    try {
        for (std::size_t w = 1; w < workers; ++w) {
            helpers.push_back(runtime::spawn_blocking(work));
        }
    } catch (...) {
        // No thread to spare: the helpers already started and this one take the rest.
        console_err_caught("[vault] could not start a hashing thread");
    }
    work();
    bool all_done = true;
    for (auto& helper : helpers) {
        // The join stands before the && so that each helper is waited for even after one failed:
        // they use this function's locals by reference.
        all_done = helper.join().ok() && all_done;
    }
    if (!all_done) {
        return std::nullopt;
    }
    return sound;
}

// Removes one entry as a file; a folder (or any failure) is passed over.
bool remove_file(Env& env, const fs::directory_entry& entry) {
    std::error_code ec;
    // is_directory follows links, so the second test lets a link to a folder through, and the link
    // itself is removed.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
        return false;
    }
    return env.remove_file(entry.path()).ok();
}

Result<std::uint64_t, VaultError> walk_package(Env& env, const fs::path& folder) {
    // Leftover ".part" files go while listing; blobs are hashed together once listed, and
    // every other entry goes after them in listing order.
    std::vector<std::pair<fs::directory_entry, bool>> listed;  // true for a blob
    std::vector<ListedBlob> blobs;
    std::uint64_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return fail(VaultError::from_io(IoError::from_errno(ec.value())));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::directory_entry& entry = *it;
        std::string name = utf8_lossy(entry.path().filename().native());
        if (name.size() > 4 && name.ends_with(".part")) {
            PartFileRemoval exclusive(StoreLock::mutex());
            removed += remove_file(env, entry) ? 1 : 0;
        } else if (is_blob_name(name)) {
            // Hash the entry where it was listed: its folder name need not be the canonical
            // "pkg-{id}" text (pkg-007), and reading through the parsed id would miss it.
            std::error_code type_ec;
            if (entry.is_directory(type_ec)) {
                continue;
            }
            listed.emplace_back(entry, true);
            blobs.push_back({entry.path(), std::move(name)});
        } else {
            listed.emplace_back(entry, false);
        }
    }
    std::optional<std::vector<char>> sound = blobs_are_sound(blobs);
    if (!sound) {
        // Without a full set of verdicts no listed entry is deleted: a blob not yet hashed still
        // holds 0 and would look damaged.
        return fail(VaultError::from_io(IoError::from_errno(EIO, "hashing the blobs")));
    }
    std::size_t blob_index = 0;
    for (const auto& [entry, is_blob] : listed) {
        // listed and blobs were filled together, so the index moves on once per blob entry, sound
        // or not. The && holds it still for the rest: in the order blob, other file, blob, the two
        // blobs use 0 and 1.
        if (is_blob && (*sound)[blob_index++]) {
            continue;
        }
        removed += remove_file(env, entry) ? 1 : 0;
    }
    // A failed increment turns the iterator into the end one, so the loop stops and the error is
    // picked up here, after the entries listed before it were dealt with.
    if (ec) {
        return fail(VaultError::from_io(IoError::from_errno(ec.value())));
    }
    return removed;
}

Result<std::uint64_t, VaultError> walk_vault(Env& env) {
    auto vault = TRY(vault_dir(env));
    std::uint64_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(vault, ec);
    if (ec) {
        return fail(VaultError::from_io(IoError::from_errno(ec.value())));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        std::error_code type_ec;
        // is_directory follows links, so links are turned away first: walking through one could
        // delete files outside the vault.
        if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) {
            continue;
        }
        if (!parse_package_folder(utf8_lossy(it->path().filename().native()))) {
            continue;
        }
        auto count = TRY(walk_package(env, it->path()));
        removed += count;
    }
    if (ec) {
        return fail(VaultError::from_io(IoError::from_errno(ec.value())));
    }
    return removed;
}

bool verification_due(Env& env, VerifyMode mode, bool journals_rolled_back, std::uint64_t now) {
    if (mode == VerifyMode::Force || journals_rolled_back) {
        return true;
    }
    HealthState record = load_health(env);
    if (record.needs_verify || record.last_full_verify == 0) {
        return true;
    }
    // A clock set back gives 0 instead of wrapping round to a huge number. The interval is 14 days
    // and must be exceeded: 1209600 seconds after the last walk is not yet due, 1209601 is.
    std::uint64_t elapsed = now > record.last_full_verify ? now - record.last_full_verify : 0;
    return elapsed > kVerifyInterval;
}

}  // namespace

std::vector<std::string> verify_vault(Env& env, VerifyMode mode,
                                      const std::set<std::string>& live_sessions,
                                      const JournalRecovery& recover, std::uint64_t now,
                                      DiagLog& log) {
    const VaultUse vault_use;  // the vault is not emptied while it is walked
    std::vector<std::string> lines = recover ? recover(live_sessions) : std::vector<std::string>{};
    if (!verification_due(env, mode, !lines.empty(), now)) {
        return lines;
    }
    bool expected = false;
    // One walk at a time: a caller that finds the flag taken leaves with its journal lines and
    // does not wait.
    if (!verify_in_progress().compare_exchange_strong(expected, true)) {
        return lines;
    }

    auto walked = walk_vault(env);
    if (walked) {
        std::uint64_t removed = *walked;
        discard(save_health(env, {now, false, removed}), "best effort");
        if (removed > 0) {
            Json context = {{"discarded", removed}, {"forced", mode == VerifyMode::Force}};
            record_event_as(log, EventKind::vault_repaired, Severity::warning,
                            "corrupt blobs discarded from the content vault", context);
            lines.push_back(fill_placeholders(kBrokenBlobsRemovedText, {std::to_string(removed)}));
        } else {
            lines.push_back(kNothingToRepairText);
        }
    } else {
        // The time of the last full walk is kept; the flag alone makes the next check due,
        // whatever the interval says.
        discard(mark_needs_verify(env), "best effort");
        lines.push_back(kVerifyFailedText +
                        with_persian_cause(walked.error().io.code, walked.error().text()));
    }
    // Success and failure both come through here. A return added above without this store would
    // leave the flag true, and later calls would skip the walk.
    verify_in_progress().store(false, std::memory_order_release);
    return lines;
}

}  // namespace kestova
