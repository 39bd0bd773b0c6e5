#pragma once

#include <string>

namespace kestova {

// Why a shell could not start, build its context, serve an asset or do a feature's work. Its
// texts are the shell's own English ones, for the console or the page's opener commands.
struct ShellError {
    enum class Kind {
        NoIndexPage,     // the asset table holds no start page
        NoAsset,         // detail: the path
        DamagedAsset,    // detail: the path
        ForeignContext,  // the window shell was given a context it did not make
        NoDisplay,
        NoProgram,      // nothing to start
        SpawnFailed,    // system
        UrlNotAllowed,  // detail: the address
        OpenFailed,     // detail: the address; system
        NotAbsolute,    // detail: the path
        RevealFailed,   // detail: the path; system
    };
    Kind kind = Kind::NoProgram;
    std::string detail;
    std::string system;  // the system's own message, shown as it came; may be empty
};

std::string shell_error_text(const ShellError& error);

}  // namespace kestova
