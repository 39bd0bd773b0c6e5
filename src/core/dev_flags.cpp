/*
 * Reads development settings from environment variables and from command-line flags into
 * StartupOptions and DevSeams; both entry points do nothing unless build::kDevelopment is set. The
 * flag reader recognises a flag by name, takes its value from the same or the next argument, and
 * stores it directly or through a helper that also judges it. It stops at the first missing or
 * unusable value, with the flags before it already applied. A flag overrides a variable only
 * because the caller runs the environment step first.
 */
#include "core/dev_flags.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "build_config.h"

namespace kestova {

namespace {

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be one decimal number. "30" gives 30, while "30s" stops early at the
    // "s", "-1" and "+1" do not parse as unsigned, and a number beyond 64 bits sets `ec`.
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

bool valid_fake_elevation(std::string_view value) {
    if (value == "declined" || value == "ok") {
        return true;
    }
    // The 7 is the length of "failed:", so "failed:12" has its "12" parsed, and a bare "failed:"
    // is refused because nothing is left to parse.
    return value.starts_with("failed:") && parse_count(value.substr(7)).has_value();
}

// The play flags: none for another flag, else whether the value was usable.
std::optional<bool> apply_play_flag(std::string_view flag, const std::string& value,
                                    DevSeams& seams) {
    // Each branch stores the value before judging it, so a false result can leave an unusable
    // value in the seam; the caller has to treat it as an error and not go on with these seams.
    if (flag == "--job-backend") {
        seams.job_backend = value;
        return value == "cgroup" || value == "pgroup" || value == "none";
    }
    if (flag == "--fake-elevation") {
        seams.fake_elevation = value;
        return valid_fake_elevation(value);
    }
    if (flag == "--clock-offset") {
        std::int64_t offset = 0;
        // Signed, so "-3600" is accepted, but from_chars takes no leading plus sign: "+60" is
        // refused.
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), offset);
        seams.clock_offset_seconds = offset;
        return ec == std::errc() && ptr == value.data() + value.size();
    }
    if (flag == "--clock-step-file") {
        seams.clock_step_file = value;
        return true;
    }
    if (flag == "--clock-rate") {
        char* end = nullptr;
        const double rate = std::strtod(value.c_str(), &end);
        seams.clock_rate = rate;
        // The comparisons also keep out what strtod itself accepts: "nan" fails `rate > 0` and
        // "inf" fails `rate < 1e9`. In "2x" the end pointer stops before the "x", so it is refused
        // too.
        return end == value.c_str() + value.size() && rate > 0 && rate < 1e9;
    }
    return std::nullopt;
}

}  // namespace

std::string dev_flag_error_text(const DevFlagError& error) {
    if (error.kind == DevFlagError::Kind::MissingValue) {
        return "missing value for " + std::string(error.flag);
    }
    return "invalid value for " + std::string(error.flag) + ": " + error.value;
}

void apply_dev_environment(const std::function<std::optional<std::string>(const char*)>& lookup,
                           StartupOptions& options, DevSeams& seams) {
    if (!build::kDevelopment) {
        return;
    }
    const auto read = [&](const char* name, auto& target) {
        // An unset or empty variable leaves the target as it was, so a compiled default survives.
        if (std::optional<std::string> value = lookup(name); value && !value->empty()) {
            target = *value;
        }
    };
    read("KESTOVA_BASE_URL", options.base_url);
    read("KESTOVA_CA_FILE", options.extra_ca_file);
    read("KESTOVA_UPDATE_ENDPOINT", seams.update_endpoint);
    read("KESTOVA_UPDATE_PUBKEY", seams.update_pubkey);
}

Status<DevFlagError> apply_dev_flags(const std::vector<std::string>& args, StartupOptions& options,
                                     DevSeams& seams) {
    if (!build::kDevelopment) {
        return {};
    }
    // Static storage matters here: DevFlagError keeps a string_view of the matched name, which is
    // read after this function has returned.
    static constexpr std::string_view kFlags[] = {"--base-url",           "--ca-file",
                                                  "--script-interpreter", "--script-time-limit",
                                                  "--fault-after-writes", "--update-endpoint",
                                                  "--update-pubkey",      "--job-backend",
                                                  "--fake-elevation",     "--clock-offset",
                                                  "--clock-rate",         "--clock-step-file",
                                                  "--network-time-limit", "--startup-report-error",
                                                  "--custom-games-gate"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view flag;
        std::optional<std::string> value;
        for (std::string_view known : kFlags) {
            if (arg == known) {
                flag = known;
                if (i + 1 < args.size()) {
                    // The next argument is taken whatever it looks like: "--base-url --ca-file x"
                    // makes "--ca-file" the URL and then passes over "x". Advancing `i` keeps the
                    // value from being read as a flag itself; `arg` still views the flag, so the
                    // rest of this loop is unaffected.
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
        // Covers a flag that ends the list as well as "--base-url=" with nothing after the sign.
        if (!value || value->empty()) {
            return fail(DevFlagError{DevFlagError::Kind::MissingValue, flag, {}});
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
        } else if (flag == "--startup-report-error") {
            seams.startup_report_error = *value;
        } else if (flag == "--custom-games-gate") {
            seams.custom_games_gate = *value;
        } else if (auto play = apply_play_flag(flag, *value, seams); play.has_value()) {
            if (!*play) {
                return fail(DevFlagError{DevFlagError::Kind::InvalidValue, flag, *value});
            }
        } else {
            // Only the flags that take a count get this far. A name added to kFlags without its
            // own branch would also land here and end up in fault_after_writes.
            const std::optional<std::uint64_t> count = parse_count(*value);
            if (!count) {
                return fail(DevFlagError{DevFlagError::Kind::InvalidValue, flag, *value});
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
