#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/env.h"

namespace kestova::testing {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestova-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets) one environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A temp folder that the object's Env has as its data root, and that LOCALAPPDATA and HOME both
// point at for the processes a test starts. The Env is the test's own: its faults, counts and
// recorder end with it.
class TempDataRoot {
public:
    TempDataRoot()
        : local_("LOCALAPPDATA", folder_.path().string()), home_("HOME", folder_.path().string()) {}
    const std::filesystem::path& path() const { return folder_.path(); }
    Env& env() { return env_; }

private:
    TempFolder folder_;
    ScopedEnv local_;
    ScopedEnv home_;
    Env env_{folder_.path()};
};

// An Env with no data root, as a user without LOCALAPPDATA and HOME has.
class NoDataRoot {
public:
    Env& env() { return env_; }

private:
    Env env_;
};

}  // namespace kestova::testing
