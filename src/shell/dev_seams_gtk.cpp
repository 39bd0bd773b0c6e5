#include "shell/dev_seams.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "build_config.h"

namespace kestova::shell {

namespace {
std::mutex seam_lock;
}

std::optional<std::optional<std::string>> dev_pick_answer(const DevOptions& dev) {
    if (!build::kDevelopment || dev.pick_answers.empty())
        return std::nullopt;
    std::lock_guard lock(seam_lock);
    std::string first, line;
    std::ostringstream rest;
    {
        std::ifstream in(dev.pick_answers);
        std::getline(in, first);
        while (std::getline(in, line))
            rest << line << '\n';
    }
    std::ofstream(dev.pick_answers, std::ios::trunc) << rest.str();
    if (first.empty())
        return std::optional<std::string>();
    return std::optional<std::string>(first);
}

bool dev_record(const DevOptions& dev, std::string_view kind, std::string_view text) {
    if (!build::kDevelopment || dev.shell_log.empty())
        return false;
    std::lock_guard lock(seam_lock);
    std::ofstream(dev.shell_log, std::ios::app) << kind << '\t' << text << '\n';
    return true;
}

}  // namespace kestova::shell
