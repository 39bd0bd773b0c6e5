/*
 * Takes scripted dialog answers from files and appends shell actions to a log, each entry point
 * standing aside unless this is a development build and its path is set. One lock covers both
 * uses, so two threads can't take the same answer line.
 */
#include "shell/dev_seams.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "build_config.h"

namespace kestova::shell {

namespace {

std::mutex seam_lock;

// The first line of the file, removed from it; empty when the file is empty or missing.
std::string take_first_line(const std::string& path) {
    std::lock_guard lock(seam_lock);
    std::string first, line;
    std::ostringstream rest;
    {
        std::ifstream in(path);
        std::getline(in, first);
        while (std::getline(in, line))
            rest << line << '\n';
    }
    // The inner block has closed the reader before the file is truncated here. From "a\nb\n" the
    // caller gets "a" and "b\n" stays for the next question.
    std::ofstream(path, std::ios::trunc) << rest.str();
    return first;
}

}  // namespace

std::optional<std::optional<std::string>> dev_pick_answer(const DevOptions& dev) {
    if (!build::kDevelopment || dev.pick_answers.empty())
        return std::nullopt;
    std::string first = take_first_line(dev.pick_answers);
    // The outer optional is filled here, so the caller takes this as a cancelled dialog and
    // doesn't open a real one.
    if (first.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(first));
}

std::optional<bool> dev_ask_answer(const DevOptions& dev) {
    if (!build::kDevelopment || dev.ask_answers.empty())
        return std::nullopt;
    return take_first_line(dev.ask_answers) == "yes";
}

bool dev_record(const DevOptions& dev, std::string_view kind, std::string_view text) {
    if (!build::kDevelopment || dev.shell_log.empty())
        return false;
    std::lock_guard lock(seam_lock);
    std::ofstream(dev.shell_log, std::ios::app) << kind << '\t' << text << '\n';
    return true;
}

}  // namespace kestova::shell
