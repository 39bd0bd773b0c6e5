#pragma once

namespace kestova {

class CommandTable;
class Env;

// clear_recovery_state, and the journal walks that start-up, shutdown, the store and the
// health report call through the core's hooks; a development build's fault after N writes is set
// on `env`.
void register_deploy_commands(CommandTable& table, Env& env);

}  // namespace kestova
