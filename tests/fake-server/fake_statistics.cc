// The game page's statistics: a game's details, this account's play time and a leaderboard made
// of the game's fixed other players and the play time the launcher uploaded; media from a
// fixture folder.

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fake-server/fake_internal.h"

namespace kestova::fake {

namespace fs = std::filesystem;

namespace {

// Caps only the "top" list: the leaderboard's player count and the account's own rank still cover
// every row.
constexpr std::size_t kTopPlayers = 10;

// The lookup is case-sensitive, so "clip.MP4" gets the application/octet-stream fallback just like
// an unknown extension.
std::string media_type(const fs::path& file) {
    static const std::map<std::string, std::string> kTypes = {
        {".webm", "video/webm"}, {".mp4", "video/mp4"},  {".gif", "image/gif"},
        {".png", "image/png"},   {".jpg", "image/jpeg"}, {".svg", "image/svg+xml"},
    };
    auto it = kTypes.find(file.extension().string());
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace

// Replaces the game's earlier statistics whole; merging into the game's entry happens per request
// in serve_statistics, so the order of this call and set_games does not matter.
void FakeServer::set_statistics(std::int64_t game_id, Json statistics) {
    std::lock_guard lock(impl_->mutex);
    impl_->statistics[game_id] = std::move(statistics);
}

// Returns false with the response untouched when no listed game has this id, leaving the answer to
// the caller. The lock is held throughout, so the games, statistics and sessions come from one
// consistent state.
bool FakeServer::Impl::serve_statistics(std::int64_t game_id, httplib::Response& res) {
    std::lock_guard lock(mutex);
    Json game;
    for (const auto& entry : games) {
        // A missing "id" reads as null and never equals the number. The loop does not stop at a
        // match, so the last of several entries with the same id wins.
        if (entry.is_object() && entry.value("id", Json()) == game_id) {
            game = entry;
        }
    }
    if (game.is_null()) {
        return false;
    }
    // The count check keeps operator[] from inserting an empty entry for a game without
    // statistics.
    const Json details = statistics.count(game_id) ? statistics[game_id] : Json::object();
    if (details.contains("game") && details["game"].is_object()) {
        // Changes the local copy only. The merge is shallow: a nested object in the details
        // replaces the entry's own one whole.
        game.update(details["game"]);
    }

    std::uint64_t seconds = 0, sessions = 0;
    Json last_played;
    for (const auto& session : playtime_sessions) {
        // Negative, fractional or missing seconds drop the session. One of 0 seconds still counts
        // as a session, though it adds no play time.
        if (session.is_object() && session.value("gameId", Json()) == game_id &&
            session.value("seconds", Json()).is_number_unsigned()) {
            seconds += session["seconds"].get<std::uint64_t>();
            ++sessions;
            if (session.contains("endedAt")) {
                // The last session in stored order wins; the times themselves are not compared.
                last_played = session["endedAt"];
            }
        }
    }

    struct Row {
        std::string name;
        std::string avatar;
        std::uint64_t seconds;
        bool you;
    };
    std::vector<Row> rows;
    if (details.contains("players") && details["players"].is_array()) {
        for (const auto& p : details["players"]) {
            // nlohmann::json stores a plain C++ int as signed, so a player built in code needs an
            // unsigned value to be listed; parsed non-negative integers already are.
            if (p.is_object() && p.value("seconds", Json()).is_number_unsigned()) {
                rows.push_back({p.value("name", ""), p.value("avatar", ""),
                                p["seconds"].get<std::uint64_t>(), false});
            }
        }
    }
    if (seconds > 0) {
        rows.push_back({"شما", "", seconds, true});
    }
    // Stability settles ties: the account's row was added last, so it ranks below players with
    // equal time. With players at 500 and 300 and the account at 300, its rank is 3.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.seconds > b.seconds; });
    Json top = Json::array();
    Json rank;  // null until the account has played
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].you) {
            // Set outside the cap below, so an account in 12th place gets rank 12 while "top" ends
            // at 10.
            rank = i + 1;
        }
        if (i < kTopPlayers) {
            top.push_back(Json{{"rank", i + 1},
                               {"name", rows[i].name},
                               {"avatar", rows[i].avatar},
                               {"seconds", rows[i].seconds},
                               {"isYou", rows[i].you}});
        }
    }
    reply_json(res, 200,
               Json{{"game", game},
                    {"you",
                     {{"seconds", seconds},
                      {"sessions", sessions},
                      {"rank", rank},
                      {"lastPlayedAt", last_played}}},
                    {"leaderboard", {{"players", rows.size()}, {"top", top}}},
                    // the play-time summary of the upload tests
                    {"totalSeconds", seconds},
                    {"sessions", sessions}});
    return true;
}

// statistics.json ({"game id": statistics}) and every file under media/ as /media/{name}.
Status<FakeServerError> FakeServer::Impl::load_statistics_fixtures(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir / "statistics.json", ec)) {
        std::ifstream in(dir / "statistics.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions off, malformed text gives a discarded value, which is not an object, so
        // it meets the same error as a wrong top-level type.
        Json all = Json::parse(text.str(), nullptr, false);
        if (!all.is_object()) {
            return fail(FakeServerError{(dir / "statistics.json").string() +
                                        ": expected an object keyed by game id"});
        }
        for (auto& [key, value] : all.items()) {
            auto id = parse_int64(key);
            if (!id) {
                // Entries handled before the bad key stay stored.
                return fail(FakeServerError{(dir / "statistics.json").string() + ": key " + key +
                                            " is not a game id"});
            }
            owner->set_statistics(*id, value);
        }
    }
    if (fs::is_directory(dir / "media", ec)) {
        for (const auto& file : fs::recursive_directory_iterator(dir / "media", ec)) {
            // Follows symbolic links, so a link to a regular file passes; directories are skipped
            // but still descended into.
            if (!file.is_regular_file()) {
                continue;
            }
            std::ifstream in(file.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            // lexically: a linked file is served under its own name, not its target's
            auto relative = file.path().lexically_relative(dir / "media").generic_string();
            // Subfolders stay in the path: media/a/b.mp4 is served as /media/a/b.mp4.
            owner->set_media("/media/" + relative, bytes.str(), media_type(file.path()));
        }
    }
    return {};
}

}  // namespace kestova::fake
