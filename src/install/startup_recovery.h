#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestova {

class Env;

// Rolls back every installation record whose install never finished, or whose uninstall began
// (the process ended in the middle), and drops its registry entry; deletes the store's ".part"
// files. One recovery line per record: made like the journal walk's lines, or, for an uninstall
// finished here, the line that says so.
std::vector<std::string> recover_unfinished_installs(Env& env);

// The line of an uninstall that the start finished, filled with the game id.
std::string finished_uninstall_line(std::int64_t game_id);

// Squares the registry with the installation records for every game id found in either; prints
// "[recovery] game {id}: ..." for each entry that had to be reset and answers their Persian lines.
std::vector<std::string> reconcile_installs_at_start(Env& env);

}  // namespace kestova
