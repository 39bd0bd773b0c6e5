/*
 * Points the process's LOCALAPPDATA and HOME at a fresh temporary folder, then puts both back and
 * deletes the folder on destruction. The environment belongs to the whole process, so objects that
 * overlap must end in reverse order of their creation.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kestova::testing {

// A fresh temporary folder set as LOCALAPPDATA and HOME for the life of the object.
class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestova-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        root_ = made ? std::filesystem::path(made) : std::filesystem::path(pattern);
        // Both old values are copied before the first setenv below, or the destructor would
        // restore the temporary path.
        remember("LOCALAPPDATA", saved_local_);
        remember("HOME", saved_home_);
        ::setenv("LOCALAPPDATA", root_.c_str(), 1);
        ::setenv("HOME", root_.c_str(), 1);
    }
    ~TempHome() {
        restore("LOCALAPPDATA", saved_local_);
        restore("HOME", saved_home_);
        std::error_code ec;
        // A root folder left without owner permissions could not be listed or emptied, so they are
        // added back first. The error_code overloads keep a failure from throwing out of the
        // destructor.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path data_folder() const { return root_ / "Kestova"; }

private:
    static void remember(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) {
            slot = value;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        // An empty slot means the variable was not set at all, which differs from being set to an
        // empty string.
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::filesystem::path root_;
    std::optional<std::string> saved_local_;
    std::optional<std::string> saved_home_;
};

}  // namespace kestova::testing
