#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestova {

struct AppState;

// What start-up reads of the store's health record.
struct StoreHealth {
    std::uint64_t last_full_verify = 0;
    bool needs_verify = false;
};

void default_dll_hardening();

// Work of other modules that start-up, the start-up report and the modules themselves call. The
// registrations fill these in the module context; each default behaves as when nothing of that
// module exists yet.
struct CoreHooks {
    // Prints its own "[hardening]" lines; start-up goes on whatever happens. The default makes
    // this system's calls.
    std::function<void()> harden_dll_search_path = default_dll_hardening;
    // Rolls back every journal of the journals folder whose session id is not in `skip`; one
    // Persian line per journal (or one line when the folder cannot be read). Blocking.
    std::function<std::vector<std::string>(const std::set<std::string>& skip)> recover_journals =
        [](const std::set<std::string>&) { return std::vector<std::string>{}; };
    // Start-up only: rolls back installation records of installs that never finished; one
    // Persian line each, counted with the journal lines.
    std::function<std::vector<std::string>()> recover_unfinished_installs = [] {
        return std::vector<std::string>{};
    };
    // Start-up reconciliation of the installed-patch registry: prints its English "[recovery]"
    // lines itself and returns the Persian reset lines.
    std::function<std::vector<std::string>()> reconcile_installs = [] {
        return std::vector<std::string>{};
    };
    // Whether the process of any game started from this launcher is running.
    std::function<bool(const std::shared_ptr<AppState>&)> any_game_running =
        [](const std::shared_ptr<AppState>&) { return false; };
    // Ends every running game and rolls back non-persistent deployments; the problem texts.
    std::function<std::vector<std::string>(const std::shared_ptr<AppState>&)> stop_running_games =
        [](const std::shared_ptr<AppState>&) { return std::vector<std::string>{}; };
    // Journals found in the journals folder by the scan (with the scan's side effects); 0 when
    // the scan fails.
    std::function<std::size_t()> count_pending_journals = [] { return std::size_t{0}; };
    // The store's health record; a missing or unreadable record reads as all zero and false.
    std::function<StoreHealth()> load_health = [] { return StoreHealth{}; };
    // The journal session ids of the active deployments' entries, taken under their lock.
    std::function<std::set<std::string>(AppState&)> live_journal_sessions = [](AppState&) {
        return std::set<std::string>{};
    };
};

}  // namespace kestova
