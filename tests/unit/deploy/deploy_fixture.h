/*
 * Gives deployment tests a temporary data root with a game folder, blobs with matching manifest
 * entries, ready-made journals and snapshots of a folder. A test fills game_, takes a snapshot,
 * deploys what stored_file() answers with a journal and compares a second snapshot after the
 * rollback. Journals hold a plain pointer to the fixture's env_, so they must not be used once the
 * fixture is gone, and faults set on env_ apply to their work.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "deploy/journal.h"
#include "deploy/journal_log.h"
#include "deploy/manifest_file.h"
#include "deploy/recovery.h"
#include "deploy/rollback.h"
#include "platform/env.h"
#include "support/temp_folder.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace kestova::testing {

namespace fs = std::filesystem;

// Writes in place and makes missing parents. An existing file keeps its mode, and its other hard
// links see the new bytes.
inline void write_text(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// An unreadable file answers a marker text, so a comparison fails with a visible mismatch instead
// of ending the test.
inline std::string read_text(const fs::path& path) {
    auto bytes = Env().read_file(path);
    return bytes ? *bytes : std::string("<unreadable>");
}

// Every file below a folder with its bytes and mode, links kept as such, and every folder.
struct Snapshot {
    // Keyed by the path relative to the root; the pair holds the content and the mode bits.
    std::map<std::string, std::pair<std::string, unsigned>> files;
    std::set<std::string> folders;
    bool operator==(const Snapshot&) const = default;
};

// GoogleTest picks this up for failure messages. It prints sizes instead of contents and leaves
// modes out, so snapshots that differ only in mode look alike here.
inline void PrintTo(const Snapshot& shot, std::ostream* out) {
    for (const auto& [path, file] : shot.files)
        *out << "\n  " << path << " (" << file.first.size() << " bytes)";
    for (const auto& folder : shot.folders)
        *out << "\n  " << folder << "/";
}

inline Snapshot snapshot(const fs::path& root) {
    Snapshot shot;
    std::error_code ec;
    // The error-code forms do not throw: a missing root gives an empty snapshot, and an error on
    // the way ends the walk.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // lstat describes a link itself, not its target. The iterator does not enter linked
        // folders by default, so such a link is recorded as one entry.
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            shot.folders.insert(fs::relative(it->path(), root).string());
            continue;
        }
        std::string content = S_ISLNK(st.st_mode) ? "link:" + fs::read_symlink(it->path()).string()
                                                  : read_text(it->path());
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        shot.files[fs::relative(it->path(), root).string()] = {content, st.st_mode & 07777};
    }
    return shot;
}

inline std::size_t folder_count(const fs::path& root) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // is_directory() follows links, so a link to a folder has to be ruled out separately.
        if (it->is_directory() && !it->is_symlink())
            ++count;
    }
    return count;
}

// A data root with a vault and a game folder.
class DeployFixture : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = data_.path() / "game";
        fs::create_directories(game_);
    }

    // Stores `content` as a blob of package 7 and answers its manifest entry.
    ManifestFile stored_file(const std::string& rel_path, const std::string& content,
                             bool is_overwrite = false) {
        // The suffix makes the blob's name differ from the plain hash, so code that mixes up the
        // two does not find its file. Equal contents share one blob.
        std::string name = sha256_hex(content + "#blob");
        auto path = blob_path(env_, 7, name);
        EXPECT_TRUE(path.ok());
        write_text(*path, content);
        ManifestFile file;
        file.target_root = "main";
        file.rel_path = rel_path;
        file.blob_name = name;
        file.sha256_plain = sha256_hex(content);
        // The blob is stored as it is, so its bytes are also the plain bytes that the size and
        // hash describe.
        file.compression = "none";
        file.size_plain = content.size();
        file.is_overwrite = is_overwrite;
        return file;
    }

    Journal make_journal(std::string session = "install-42", bool persistent = true) {
        Journal journal;
        journal.header.session_id = std::move(session);
        journal.header.game_id = 42;
        journal.header.package_id = 7;
        journal.header.main_root = game_;
        journal.header.restore_on_exit = true;
        journal.header.persistent = persistent;
        journal.env = &env_;
        return journal;
    }

    // The journal of a crash test's deployment: an installation record or a session's journal.
    Journal journal_for(bool persistent) {
        return make_journal(persistent ? "install-42" : "session-7", persistent);
    }

    // What start-up recovery (or uninstall, for an installation record) does after a crash.
    void recover(bool persistent) {
        // The fault belongs to the interrupted run; left set, it could stop the recovery as well.
        env_.clear_fault();
        if (!persistent) {
            // Session journals are found by the recovery's own walk; the empty set means that none
            // is skipped.
            recover_journals(data_.env(), {});
            return;
        }
        auto path = *journal_path(env_, true, "install-42");
        if (!fs::exists(path))
            return;
        auto journal = load_journal(env_, path);
        // A crash while the file was being started leaves no header: nothing was done yet.
        if (!journal.ok()) {
            // Corrupt is the one load error accepted here; any other kind fails the test.
            EXPECT_EQ(journal.error().kind, JournalError::Kind::Corrupt);
            return;
        }
        RestoreReport report = roll_back_journal(*journal);
        EXPECT_TRUE(report.blocked.empty());
        EXPECT_TRUE(report.unrestored.empty());
    }

    fs::path kestova() const { return data_.path() / "Kestova"; }

    TempDataRoot data_;
    fs::path game_;
    // Bound to data_, which must therefore be declared first, as members are initialised in that
    // order.
    Env& env_ = data_.env();
};

}  // namespace kestova::testing
