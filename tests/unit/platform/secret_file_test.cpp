/*
 * Checks that a secret file is created once and that everyone who asks afterwards, or at the same
 * moment, gets the same bytes. Threads and forked processes race with different candidate secrets,
 * and the file on disk decides who won. Other tests plant a half-written file, which has to be
 * waited for, or an unusable one, which has to be reported and left as it was.
 */
#include "platform/secret_file.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "support/temp_folder.h"
#include "util/unique_fd.h"

namespace kestova::platform {
namespace {

namespace fs = std::filesystem;
using Kind = SecretFileError::Kind;

// The length matches the 32 bytes the tests ask read_secret_file for; the letter shows whose
// candidate was stored.
std::string secret_of(char c) {
    return std::string(32, c);
}

TEST(SecretFile, CreatedOnceOwnerOnlyAndThenReadBack) {
    Env files;
    kestova::testing::TempFolder temp;
    fs::path path = temp.path() / "protection.key";
    // Plain reading reports a missing file and must not create it.
    EXPECT_EQ(read_secret_file(path, 32).error().kind, Kind::Missing);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_or_create_secret_file(files, path, secret_of('a')).value(), secret_of('a'));
    // The second candidate is ignored: the stored 'a' secret comes back, not 'b'.
    EXPECT_EQ(read_or_create_secret_file(files, path, secret_of('b')).value(), secret_of('a'));
    EXPECT_EQ(read_secret_file(path, 32).value(), secret_of('a'));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The staging copy it was written through is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(SecretFile, ThreadsStartingTogetherAllGetTheFirstSecret) {
    Env files;
    // A race may well not show in a single round, so it is repeated, each time in a fresh folder
    // without the file.
    for (int round = 0; round < 20; ++round) {
        kestova::testing::TempFolder temp;
        fs::path path = temp.path() / "protection.key";
        // Sized before the threads start: each writes only its own element, so no lock is needed
        // and nothing reallocates.
        std::vector<std::string> got(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                auto secret =
                    read_or_create_secret_file(files, path, secret_of(static_cast<char>('a' + i)));
                // Storing the error text in place of a secret makes a failing thread show up in
                // the comparisons below.
                got[i] = secret ? *secret : secret.error().text();
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u) << round;
        // Needed besides the set, which would also have size 1 if all threads had failed with the
        // same text.
        EXPECT_EQ(got[0], files.read_file(path).value());
    }
}

TEST(SecretFile, ProcessesStartingTogetherAllGetTheFirstSecret) {
    Env files;
    kestova::testing::TempFolder temp;
    fs::path path = temp.path() / "protection.key";
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must leave through _exit: returning would run the rest of the test in it and
        // destroy its TempFolder, removing the folder the others still use.
        if (child == 0) {
            auto secret =
                read_or_create_secret_file(files, path, secret_of(static_cast<char>('a' + i)));
            // The temporary stream is closed at the end of this statement, so its text is on file
            // before _exit, which flushes nothing. The parent can't see the child's memory and
            // reads this file instead.
            std::ofstream(temp.path() / ("seen-" + std::to_string(i))) << (secret ? *secret : "");
            ::_exit(secret ? 0 : 1);
        }
        children.push_back(child);
    }
    // All children are reaped before any file is compared, so each "seen" file is complete by
    // then.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string winner = files.read_file(path).value();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(files.read_file(temp.path() / ("seen-" + std::to_string(i))).value(), winner);
}

TEST(SecretFile, AFileStillBeingWrittenIsWaitedFor) {
    Env files;
    kestova::testing::TempFolder temp;
    fs::path path = temp.path() / "protection.key";
    // 10 of the 32 bytes, as if another process had been interrupted halfway through writing.
    ASSERT_TRUE(files.write_file_synced(path, secret_of('w').substr(0, 10)));
    UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    // IN_CLOSE_NOWRITE fires when a descriptor opened only for reading is closed. The watch must
    // exist before the reader starts, or its first close could be missed.
    ASSERT_GE(::inotify_add_watch(watch.get(), path.c_str(), IN_CLOSE_NOWRITE), 0);
    // The rest is written once the reader has read the file short and closed it.
    std::thread finisher([&] {
        pollfd ready{watch.get(), POLLIN, 0};
        // Append mode keeps the first 10 bytes and adds the other 22. If no event comes within a
        // minute nothing is written, and the thread still ends.
        if (::poll(&ready, 1, 60'000) == 1)
            std::ofstream(path, std::ios::app) << secret_of('w').substr(10);
    });
    auto secret = read_or_create_secret_file(files, path, secret_of('x'));
    // Joined before the assertion, because a failing one returns from the test and destroying a
    // joinable thread terminates the program.
    finisher.join();
    ASSERT_TRUE(secret) << secret.error().text();
    EXPECT_EQ(*secret, secret_of('w'));
}

// A FIFO there answers at once: it is never opened in a way that waits for a writer.
TEST(SecretFile, UnusableFilesAreNeverReplaced) {
    Env files;
    enum class Put { File, Folder, Fifo };
    // The regular files hold 3, 33 and 0 bytes where 32 are wanted: too long is as malformed as
    // too short.
    struct Case {
        const char* name;
        Put put;
        std::string content;  // Put::File
        Kind kind;
    } cases[] = {
        {"short", Put::File, "abc", Kind::Malformed},
        {"long", Put::File, std::string(33, 'z'), Kind::Malformed},
        {"empty", Put::File, "", Kind::Malformed},
        {"folder", Put::Folder, "", Kind::NotRegular},
        {"FIFO", Put::Fifo, "", Kind::NotRegular},
    };
    for (const auto& c : cases) {
        kestova::testing::TempFolder temp;
        fs::path path = temp.path() / "protection.key";
        if (c.put == Put::Folder)
            fs::create_directory(path);
        else if (c.put == Put::Fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            ASSERT_TRUE(files.write_file_synced(path, c.content));
        auto secret = read_or_create_secret_file(files, path, secret_of('n'));
        ASSERT_FALSE(secret) << c.name;
        EXPECT_EQ(secret.error().kind, c.kind) << c.name;
        // Reading without creating must classify the file in the same way.
        EXPECT_EQ(read_secret_file(path, 32).error().kind, c.kind) << c.name;
        // Folder and FIFO are checked by type alone; opening the FIFO to read it would block for
        // want of a writer.
        if (c.put == Put::Folder)
            EXPECT_TRUE(fs::is_directory(path));
        else if (c.put == Put::Fifo)
            EXPECT_TRUE(fs::is_fifo(path));
        else
            EXPECT_EQ(files.read_file(path).value(), c.content) << c.name;
    }
}

}  // namespace
}  // namespace kestova::platform
