/*
 * Turns a ShellError into one line of text chosen by its kind. Some kinds give a fixed sentence,
 * others append `detail`, and three let the system's own message replace the sentence.
 */
#include "contract/shell_error.h"

namespace kestova {

namespace {

std::string system_or(const ShellError& error, std::string fallback) {
    // The system's message wins outright: OpenFailed with detail "a:b" and system "Denied" gives
    // "Denied", without the address.
    return error.system.empty() ? std::move(fallback) : error.system;
}

}  // namespace

std::string shell_error_text(const ShellError& error) {
    using Kind = ShellError::Kind;
    switch (error.kind) {
        case Kind::NoIndexPage:
            return "the asset table holds no /index.html";
        case Kind::NoAsset:
            return "no asset " + error.detail;
        case Kind::DamagedAsset:
            return "damaged asset " + error.detail;
        case Kind::ForeignContext:
            return "the window shell needs its own context";
        case Kind::NoDisplay:
            return "cannot open the display";
        case Kind::NoProgram:
            return "no program to start";
        case Kind::SpawnFailed:
            return system_or(error, "spawn failed");
        case Kind::UrlNotAllowed:
            return "url not allowed: " + error.detail;
        case Kind::OpenFailed:
            return system_or(error, "cannot open " + error.detail);
        case Kind::NotAbsolute:
            return "not an absolute path: " + error.detail;
        case Kind::RevealFailed:
            return system_or(error, "cannot reveal " + error.detail);
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new kind lacks its text.
    return {};
}

}  // namespace kestova
