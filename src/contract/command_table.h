#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/commands.h"
#include "contract/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

enum class CommandKind {
    Sync,   // runs on the main thread inside the dispatcher
    Async,  // runs as a task on the runtime's blocking pool
};

enum class ArgType {
    Integer,           // JSON integer within the signed 64-bit range
    Text,              // JSON string
    Boolean,           // JSON true or false
    OptionalText,      // string; missing or null is none
    OptionalBoolean,   // true or false; missing or null is none
    OptionalUnsigned,  // non-negative integer within 64 bits; missing or null is none
    AnyJson,           // any value; missing is null
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    std::vector<ArgSpec> args;
};

// The commands the modules answer, in declaration order (contract/commands.json).
const std::vector<CommandSpec>& command_specs();

// The arguments of one invocation after they passed the checks of its command_spec; a getter for a
// key of the command_spec cannot fail. Asking for a key of another type is a programming error and
// gives the type's empty value.
class CommandArgs {
public:
    explicit CommandArgs(Json args) : args_(std::move(args)) {}

    std::int64_t integer(std::string_view key) const;
    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::optional<std::uint64_t> optional_unsigned(std::string_view key) const;
    Json json(std::string_view key) const;  // null when missing

private:
    const Json* find(std::string_view key) const;
    Json args_;
};

// The first argument that does not fit its command's declaration.
struct InvalidArgument {
    std::string_view key;  // a key of the declaration
};

// Checks `args` key by key in the command_spec's order; the first bad key is the error.
Result<CommandArgs, InvalidArgument> check_args(const CommandSpec& command_spec, const Json& args);

struct ModuleContext;

// What a body receives.
struct CommandCall {
    const CommandArgs& args;
    const ModuleContext& context;
    Shell& shell;
};

using CommandBody = std::function<Reply(const CommandCall&)>;

// The answer of a command whose body no module has registered.
std::string not_available_text(std::string_view command);

// The command table with the bodies the modules registered. Filled before the shell runs and
// only read afterwards.
class CommandTable {
public:
    struct Entry {
        const CommandSpec* command_spec = nullptr;
        CommandBody body;         // empty: not available in this build
        unsigned bodies_set = 0;  // a registration sets exactly one
    };

    CommandTable();

    // Sets the body of a command of the table. False for a name that is not in it; the name is
    // kept for disagreements().
    bool set_body(std::string_view name, CommandBody body);

    // Exact, case-sensitive match of the name's bytes; null for an unknown name.
    const Entry* find(std::string_view name) const;

    const std::vector<Entry>& entries() const { return entries_; }

    // Where the registered bodies and the declaration part: a declared command with no body or
    // with more than one, and a body for a name nobody declared. Empty once every module has
    // registered and all is well.
    std::vector<std::string> disagreements() const;

private:
    std::vector<Entry> entries_;
    std::vector<std::string> undeclared_;
};

}  // namespace kestova
