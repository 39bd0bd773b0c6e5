#pragma once

#include <string>
#include <vector>

namespace kestova {

// Rolls back every installation record whose install never finished (the process ended in the
// middle) and drops its registry entry. One recovery line per record, made like the journal
// walk's lines.
std::vector<std::string> recover_unfinished_installs();

// Squares the registry with the installation records for every game id found in either; prints
// "[recovery] game {id}: ..." for each entry that had to be reset and answers their Persian lines.
std::vector<std::string> reconcile_installs_at_start();

}  // namespace kestova
