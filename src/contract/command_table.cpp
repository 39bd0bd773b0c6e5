#include "contract/command_table.h"

#include <limits>

namespace kestova {

namespace {

using enum ArgType;
constexpr CommandKind kSync = CommandKind::Sync;
constexpr CommandKind kAsync = CommandKind::Async;

// Fits the signed 64-bit range; nlohmann keeps non-negative numbers as unsigned.
bool is_int64(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

bool is_uint64(const Json& value) {
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool accepts(ArgType type, const Json* value) {
    const bool absent = value == nullptr || value->is_null();
    switch (type) {
        case Integer:
            return value != nullptr && is_int64(*value);
        case Text:
            return value != nullptr && value->is_string();
        case Boolean:
            return value != nullptr && value->is_boolean();
        case OptionalText:
            return absent || value->is_string();
        case OptionalBoolean:
            return absent || value->is_boolean();
        case OptionalUnsigned:
            return absent || is_uint64(*value);
        case AnyJson:
            return true;
    }
    return false;
}

}  // namespace

const std::vector<CommandSpec>& command_specs() {
    static const std::vector<CommandSpec> specs = {
        {"startup_report", kSync, {}},
        {"validate_folder", kSync, {{"path", Text}, {"marker", OptionalText}}},
        {"installed_patches", kSync, {}},
        // The four custom-games commands are asynchronous: their file may sit on a slow disk
        // or be no regular file at all.
        {"custom_game_remove", kAsync, {{"id", Integer}}},
        {"patch_status", kSync, {{"gameId", Integer}}},
        {"playtime_history", kSync, {{"gameId", Integer}}},
        {"custom_games_list", kAsync, {}},
        {"custom_game_add",
         kAsync,
         {{"id", Integer}, {"title", Text}, {"coverImage", OptionalText}, {"exePath", Text}}},
        {"custom_game_launch", kAsync, {{"id", Integer}}},
        {"diagnostics", kSync, {{"limit", OptionalUnsigned}}},
        {"diagnostics_clear", kSync, {}},
        {"is_installed", kSync, {}},
        {"install_app", kSync, {}},
        {"autostart_status", kSync, {}},
        {"autostart_set", kSync, {{"enabled", Boolean}}},
        {"api_call", kAsync, {{"method", Text}, {"path", Text}, {"body", AnyJson}}},
        {"auth_login", kAsync, {{"email", Text}, {"password", Text}}},
        {"auth_logout", kAsync, {}},
        {"auth_restore", kAsync, {}},
        {"login_appearance", kAsync, {}},
        {"set_install_path", kAsync, {{"gameId", Integer}, {"which", Text}, {"path", Text}}},
        {"game_video", kAsync, {{"gameId", Integer}, {"kind", Text}}},
        {"vault_stats", kAsync, {}},
        {"clear_vault", kAsync, {}},
        {"repair_game_files", kAsync, {{"force", Boolean}}},
        {"clear_recovery_state", kAsync, {}},
        {"client_health", kAsync, {}},
        {"install_patch", kAsync, {{"gameId", Integer}}},
        {"uninstall_patch", kAsync, {{"gameId", Integer}}},
        {"prepare_and_play", kAsync, {{"gameId", Integer}}},
        {"playtime_flush", kAsync, {}},
        {"restart_launcher", kAsync, {}},
        {"check_for_update", kAsync, {{"silent", OptionalBoolean}}},
        {"install_update", kAsync, {}},
    };
    return specs;
}

const Json* CommandArgs::find(std::string_view key) const {
    if (!args_.is_object()) {
        return nullptr;
    }
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

std::int64_t CommandArgs::integer(std::string_view key) const {
    const Json* value = find(key);
    return value && is_int64(*value) ? value->get<std::int64_t>() : 0;
}

std::string CommandArgs::text(std::string_view key) const {
    const Json* value = find(key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool CommandArgs::boolean(std::string_view key) const {
    const Json* value = find(key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    const Json* value = find(key);
    if (value && value->is_string()) {
        return value->get<std::string>();
    }
    return std::nullopt;
}

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
    const Json* value = find(key);
    if (value && value->is_boolean()) {
        return value->get<bool>();
    }
    return std::nullopt;
}

std::optional<std::uint64_t> CommandArgs::optional_unsigned(std::string_view key) const {
    const Json* value = find(key);
    if (value && is_uint64(*value)) {
        return value->get<std::uint64_t>();
    }
    return std::nullopt;
}

Json CommandArgs::json(std::string_view key) const {
    const Json* value = find(key);
    return value ? *value : Json(nullptr);
}

Result<CommandArgs, std::string> check_args(const CommandSpec& command_spec, const Json& args) {
    for (const ArgSpec& arg : command_spec.args) {
        const Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(arg.key);
            if (it != args.end()) {
                value = &*it;
            }
        }
        if (!accepts(arg.type, value)) {
            return fail(std::string(arg.key));
        }
    }
    return CommandArgs(args);
}

std::string not_available_text(std::string_view command) {
    return "not available in this build: " + std::string(command);
}

CommandTable::CommandTable() {
    for (const CommandSpec& command_spec : command_specs()) {
        entries_.push_back(Entry{&command_spec, {}});
    }
}

bool CommandTable::set_body(std::string_view name, CommandBody body) {
    for (Entry& entry : entries_) {
        if (entry.command_spec->name == name) {
            entry.body = std::move(body);
            return true;
        }
    }
    return false;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (entry.command_spec->name == name) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace kestova
