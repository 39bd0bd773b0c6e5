/*
 * Checks how a record file is read under a size limit, and what happens when something else
 * occupies its name. A FIFO, folder or socket is moved aside under a .corrupt name and reported as
 * NotRegular, while a regular file stays in place even when it is too large. Each case works on
 * real file system objects in a temporary folder.
 */
#include "base/data_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "support/file_tree.h"
#include "support/temp_folder.h"
#include "util/unique_fd.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using Kind = RegularFileError::Kind;

// Anything but a regular file where a record belongs is set aside, so the name is free for the
// next save and nothing waits on it again; a regular file is read or refused, never moved.
TEST(DataFile, WhatIsNotARegularFileIsSetAside) {
    enum class Put { Fifo, Folder, Socket };
    // A fresh folder for each kind keeps the .corrupt names of one pass out of the next.
    for (Put put : {Put::Fifo, Put::Folder, Put::Socket}) {
        testing::TempFolder temp;
        const fs::path path = temp.path() / "installed.dat";
        UniqueFd socket;
        if (put == Put::Fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (put == Put::Folder) {
            testing::put(path / "inside.txt", "kept");
        } else {
            // Binding a Unix socket is what creates its entry in the file system.
            socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The copy stops one byte short of the array, and the zeroed struct supplies the
            // closing null byte.
            path.native().copy(address.sun_path, sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                      0);
        }
        // The type is taken before the read, to show afterwards that the same kind of object was
        // moved. symlink_status looks at the entry without opening it; opening a FIFO for reading
        // could block with no writer.
        const auto type = fs::symlink_status(path).type();
        auto read = read_data_file(path, 1024);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, Kind::NotRegular);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_EQ(fs::symlink_status(temp.path() / "installed.dat.corrupt").type(), type);
        if (put == Put::Folder) {
            EXPECT_TRUE(fs::exists(temp.path() / "installed.dat.corrupt" / "inside.txt"));
        }
        // A second one never replaces the first.
        fs::create_directory(path);
        // With .corrupt taken, the new folder goes to .corrupt.1, and the type check below shows
        // the first object still there.
        EXPECT_FALSE(read_data_file(path, 1024));
        EXPECT_TRUE(fs::is_directory(temp.path() / "installed.dat.corrupt.1"));
        EXPECT_EQ(fs::symlink_status(temp.path() / "installed.dat.corrupt").type(), type);
    }
}

TEST(DataFile, RegularFilesAreReadOrRefusedInPlace) {
    testing::TempFolder temp;
    const fs::path path = temp.path() / "health.json";
    EXPECT_TRUE(read_data_file(path, 16).error().missing());
    // The limit is inclusive: 16 bytes pass a limit of 16, and 17 are refused as a whole, not cut.
    testing::put(path, std::string(16, 'x'));
    EXPECT_EQ(read_data_file(path, 16).value(), std::string(16, 'x'));
    testing::put(path, std::string(17, 'x'));
    EXPECT_EQ(read_data_file(path, 16).error().kind, Kind::TooLarge);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_FALSE(fs::exists(temp.path() / "health.json.corrupt"));
}

}  // namespace
}  // namespace kestova
