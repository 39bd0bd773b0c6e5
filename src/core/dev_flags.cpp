#include "core/dev_flags.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "build_config.h"

namespace kestova {

namespace {

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Status<std::string> apply_dev_flags(const std::vector<std::string>& args, StartupOptions& options,
                                    DevSeams& seams) {
    if (!build::kDevelopment) {
        return {};
    }
    static constexpr std::string_view kFlags[] = {"--base-url",           "--ca-file",
                                                  "--script-interpreter", "--script-time-limit",
                                                  "--fault-after-writes", "--network-time-limit",
                                                  "--update-endpoint",    "--update-pubkey"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view flag;
        std::optional<std::string> value;
        for (std::string_view known : kFlags) {
            if (arg == known) {
                flag = known;
                if (i + 1 < args.size()) {
                    value = args[++i];
                }
            } else if (arg.starts_with(known) && arg.size() > known.size() &&
                       arg[known.size()] == '=') {
                flag = known;
                value = std::string(arg.substr(known.size() + 1));
            }
        }
        if (flag.empty()) {
            continue;
        }
        if (!value || value->empty()) {
            return fail("missing value for " + std::string(flag));
        }
        if (flag == "--base-url") {
            options.base_url = *value;
        } else if (flag == "--ca-file") {
            options.extra_ca_file = *value;
        } else if (flag == "--script-interpreter") {
            seams.script_interpreter = *value;
        } else if (flag == "--update-endpoint") {
            seams.update_endpoint = *value;
        } else if (flag == "--update-pubkey") {
            seams.update_pubkey = *value;
        } else {
            const std::optional<std::uint64_t> count = parse_count(*value);
            if (!count) {
                return fail("invalid value for " + std::string(flag) + ": " + *value);
            }
            if (flag == "--script-time-limit") {
                seams.script_time_limit = std::chrono::seconds(*count);
            } else if (flag == "--network-time-limit") {
                seams.network_time_limit = std::chrono::milliseconds(*count);
            } else {
                seams.fault_after_writes = *count;
            }
        }
    }
    return {};
}

}  // namespace kestova
