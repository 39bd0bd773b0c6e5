/*
 * Checks a command's JSON arguments against its declaration and keeps the table that joins each
 * declared command to its body. check_args wraps the arguments in CommandArgs only when every
 * declared key fits, and the getters repeat the same type tests, so a wrong key or type gives an
 * empty value instead of an exception. The table takes its entries from command_specs() when
 * built; set_body then fills them in, and disagreements() reports what does not match once
 * registration is over.
 */
#include "contract/command_table.h"

#include <limits>

namespace kestova {

namespace {

using enum ArgType;

// Fits the signed 64-bit range; nlohmann keeps non-negative numbers as unsigned.
bool is_int64(const Json& value) {
    // An unsigned value is compared before any conversion: 9223372036854775807 passes, while
    // 9223372036854775808 is refused, as it would turn negative in get<std::int64_t>.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

bool is_uint64(const Json& value) {
    // The second test admits a non-negative number stored as signed, as a Json built from a C++
    // int is. A fraction such as 1.0 fails both.
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool accepts(ArgType type, const Json* value) {
    // Null counts as missing for the optional types only; a required type refuses it, because null
    // is neither number, string nor boolean.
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

const Json* CommandArgs::find(std::string_view key) const {
    if (!args_.is_object()) {
        return nullptr;
    }
    // The pointer returned leads into args_, so it is valid only as long as this object.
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

Result<CommandArgs, InvalidArgument> check_args(const CommandSpec& command_spec, const Json& args) {
    for (const ArgSpec& arg : command_spec.args) {
        const Json* value = nullptr;
        // Arguments that are no object leave every value missing: the first required key is then
        // the error, and a command with only optional keys passes. Undeclared keys are not
        // checked.
        if (args.is_object()) {
            auto it = args.find(arg.key);
            if (it != args.end()) {
                value = &*it;
            }
        }
        if (!accepts(arg.type, value)) {
            return fail(InvalidArgument{arg.key});
        }
    }
    return CommandArgs(args);
}

std::string not_available_text(std::string_view command) {
    return "not available in this build: " + std::string(command);
}

CommandTable::CommandTable() {
    for (const CommandSpec& command_spec : command_specs()) {
        // The entry keeps a pointer into the list command_specs() returns, so that list must
        // outlive the table and not be resized.
        entries_.push_back(Entry{&command_spec, {}});
    }
}

bool CommandTable::set_body(std::string_view name, CommandBody body) {
    for (Entry& entry : entries_) {
        if (entry.command_spec->name == name) {
            entry.body = std::move(body);
            // A second registration replaces the body but raises the count to 2, which
            // disagreements() reports as "name: 2 bodies".
            ++entry.bodies_set;
            return true;
        }
    }
    undeclared_.emplace_back(name);
    return false;
}

std::vector<std::string> CommandTable::disagreements() const {
    std::vector<std::string> out;
    for (const Entry& entry : entries_) {
        if (entry.bodies_set != 1) {
            out.push_back(std::string(entry.command_spec->name) + ": " +
                          std::to_string(entry.bodies_set) + " bodies");
        }
    }
    for (const std::string& name : undeclared_)
        out.push_back(name + ": not declared");
    return out;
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
