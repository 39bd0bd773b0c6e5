// The account views' server data: dashboard, release information, banner, store, news,
// notifications, subscription perks, wallet conversion and signed-in devices.

#include <algorithm>
#include <cctype>

#include "fake-server/fake_internal.h"

namespace kestova::fake {

namespace {

// Collects input bytes in value and gives out six bits at a time. The variable bits holds the
// number of waiting bits less six, so a digit is ready as soon as it reaches zero. For "Man" it
// goes to 2, 4 and then 6 and 0 as the bytes arrive, which gives the four digits "TWFu" and ends
// back at -6, with nothing left over.
std::string base64(std::string_view in) {
    static const char* const kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t value = 0;
    int bits = -6;
    for (unsigned char c : in) {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(kDigits[(value >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    // One or two trailing bytes leave bits above -6, and the rest is filled with zero bits to make
    // a last digit. For "M" (0x4D) bits is -4 here, the shifts give 0x4D0, and its low six bits
    // are 16, or 'Q'; with padding the result is "TQ==".
    if (bits > -6) {
        out.push_back(kDigits[((value << 8) >> (bits + 8)) & 0x3F]);
    }
    while (out.size() % 4 != 0) {
        out.push_back('=');
    }
    return out;
}

// A count as the maker's Persian texts write it.
std::string persian_number(std::size_t n) {
    // Strings and not chars, because each Persian digit takes two bytes in UTF-8. The count 12
    // becomes "۱۲", with no grouping marks.
    static const char* const kDigits[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
    std::string out;
    for (char c : std::to_string(n)) {
        out += kDigits[c - '0'];
    }
    return out;
}

// A picture the page can show without a network: a gradient with a few shapes.
std::string picture(const std::string& from, const std::string& to, int width, int height) {
    // The colours are pasted into the markup unescaped, so callers must pass plain colour values.
    // The SVG is sent as base64 because a bare '#', as in the colours and in url(#g), would start
    // a fragment in a data URL.
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) +
                      "' height='" + std::to_string(height) +
                      "'><defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'><stop offset='0' "
                      "stop-color='" +
                      from + "'/><stop offset='1' stop-color='" + to +
                      "'/></linearGradient></defs><rect width='100%' height='100%' fill='url(#g)'/>"
                      "<circle cx='78%' cy='38%' r='22%' fill='#ffffff' opacity='0.12'/>"
                      "<circle cx='20%' cy='80%' r='30%' fill='#000000' opacity='0.18'/></svg>";
    return "data:image/svg+xml;base64," + base64(svg);
}

// Each pair is the start and end colour of a cover's gradient. store_game wraps around the list,
// so with six pairs the seventh store entry has the colours of the first.
const char* const kPalette[][2] = {
    {"#1e3a8a", "#9333ea"}, {"#065f46", "#0ea5e9"}, {"#7c2d12", "#f59e0b"},
    {"#831843", "#f43f5e"}, {"#1f2937", "#64748b"}, {"#3b0764", "#22d3ee"},
};

// One game of the fixed store list. The owned flag also keeps a game out of the subscription
// candidates in perk_reply.
struct StoreEntry {
    std::int64_t id;
    const char* title;
    std::int64_t price;
    bool website_only;
    bool owned;
};

// The order matters: an entry's position picks its cover colours, and only the first eight
// positions can be offered as subscription perks. Each title carries a Persian and a Latin name,
// so a search in either script finds the game.
const StoreEntry kStore[] = {
    {201, "سایه‌های شمال, Northern Shadows", 189000, false, false},
    {202, "جاده آهنی, Iron Road", 145000, false, true},
    {203, "Starfall Odyssey, ادیسه شهاب", 210000, false, false},
    {204, "شهر فراموش‌شده, Forgotten City", 99000, true, false},
    {205, "قلعه باد, Wind Fortress", 120000, false, false},
    {206, "Deep Harbor, بندر ژرف", 165000, false, false},
    {207, "افسانه کویر, Desert Legend", 175000, false, false},
    {208, "Silent Island, جزیره خاموش", 89000, false, true},
    {209, "نگهبان آخر, The Last Warden", 230000, true, false},
    {210, "Crimson Rails, ریل‌های سرخ", 135000, false, false},
    {211, "باغ‌های معلق, Hanging Gardens", 110000, false, false},
    {212, "Frost Signal, سیگنال یخ", 155000, false, false},
};

// The part of the account that requests can change. It lives as long as the fake server's Impl
// holds it, so a banner, a read mark or a claimed game set by one request shows up in later
// answers. The claimed list holds store ids.
struct AccountData {
    Json news = Json::array();
    Json notifications = Json::array();
    Json devices = Json::array();
    Json banner = Json::object();
    std::string banner_url;
    std::int64_t k_coins = 120;
    std::int64_t wallet = 150000;
    std::vector<std::int64_t> claimed;
};

// The index is the game's position in kStore, not in a filtered result; passing the latter would
// change a game's cover from one search to the next.
Json store_game(const StoreEntry& e, int index) {
    const auto& colours = kPalette[index % std::size(kPalette)];
    return Json{{"id", e.id},
                {"title", e.title},
                {"coverImage", picture(colours[0], colours[1], 300, 400)},
                {"iconImage", ""},
                {"websiteDownloadOnly", e.website_only},
                {"price", e.price},
                {"owned", e.owned}};
}

// News HTML that mixes ordinary markup (bold text, a link, a list) with a script, an event
// handler, a frame, a form and a javascript: link. The handler sets window.__pwned to 1 and the
// script sets it to 2, so a test can tell from that value whether the page let one of them run.
const char* const kHostileNews =
    "<p>نسخه تازه فارسی‌ساز <b>سایه‌های شمال</b> منتشر شد. برای جزئیات "
    "<a href=\"https://kestova.invalid/blog/northern-shadows\">یادداشت انتشار</a> را ببینید.</p>"
    "<img src=\"%IMAGE%\" alt=\"\" onerror=\"window.__pwned=1\">"
    "<script>window.__pwned=2</script>"
    "<iframe src=\"https://evil.invalid/\"></iframe>"
    "<form action=\"https://evil.invalid/\"><input name=\"password\"></form>"
    "<ul><li>زیرنویس کامل گفتگوها</li><li>منوهای فارسی</li></ul>"
    "<p><a href=\"javascript:alert(1)\">پیوند ناامن</a></p>";

// Builds the starting state: news 31 and notifications 41 and 42 are unread, so the first
// dashboard reports two unread notifications and unread news. Tests that count on these numbers
// break when an is_read value here changes.
AccountData fresh_data() {
    AccountData d;
    std::string news_html = kHostileNews;
    // The 7 is the length of "%IMAGE%". The marker must stay in kHostileNews, because replace
    // throws when find returns npos.
    news_html.replace(news_html.find("%IMAGE%"), 7, picture("#0f766e", "#a3e635", 640, 200));
    d.news = Json::array({
        Json{{"id", 31},
             {"title", "انتشار فارسی‌ساز سایه‌های شمال"},
             {"version", "2.1"},
             {"category_name", "انتشار"},
             {"category_color", "#16a34a"},
             {"cover_image", picture("#1e3a8a", "#9333ea", 500, 300)},
             {"description", news_html},
             {"created_at", "2026-12-15T09:00:00Z"},
             {"is_read", false}},
        Json{
            {"id", 32},
            {"title", "بهبود سرعت دانلود بسته‌ها"},
            {"version", "0.9.8"},
            {"category_name", "لانچر"},
            {"category_color", ""},
            {"cover_image", ""},
            {"description",
             "<p>دانلود بسته‌ها اکنون <em>هم‌زمان</em> انجام می‌شود.</p>"},
            {"created_at", "2026-12-01T12:00:00Z"},
            {"is_read", true}},
    });
    d.notifications = Json::array({
        Json{{"id", 41},
             {"type", "wallet"},
             {"title", "شارژ کیف پول"},
             {"body", "مبلغ ۵۰٬۰۰۰ تومان به کیف پول شما افزوده شد."},
             {"created_at", "2026-12-16T08:10:00Z"},
             {"is_read", false}},
        Json{{"id", 42},
             {"type", "order"},
             {"title", "سفارش تکمیل شد"},
             {"body", "خرید جاده آهنی ثبت شد و به کتابخانه افزوده شد."},
             {"created_at", "2026-12-14T18:30:00Z"},
             {"is_read", false}},
        Json{{"id", 43},
             {"type", "security"},
             {"title", "ورود از دستگاه تازه"},
             {"body", "یک ورود تازه از Office-PC ثبت شد."},
             {"created_at", "2026-12-12T07:00:00Z"},
             {"is_read", true}},
        Json{{"id", 44},
             {"type", "kcoin"},
             {"title", "سکه هدیه"},
             {"body", "۱۰ کستوکوین هدیه گرفتید."},
             {"created_at", "2026-12-10T10:00:00Z"},
             {"is_read", true}},
        Json{{"id", 45},
             {"type", "note"},
             {"title", "یادآوری"},
             {"body", "نسخه تازه لانچر به‌زودی منتشر می‌شود."},
             {"created_at", "2026-12-08T10:00:00Z"},
             {"is_read", true}},
    });
    // Only device 51 is the current one. Devices 52 and 53 share a label, so only the id tells
    // them apart, and device 54 has no launcherVersion, which makes a reader cope with the member
    // being absent.
    d.devices = Json::array({
        Json{{"id", 51},
             {"label", "Home-Desktop"},
             {"platform", "Windows"},
             {"isCurrent", true},
             {"lastActiveAt", "2026-12-16T09:00:00Z"},
             {"launcherVersion", "0.9.8"}},
        Json{{"id", 52},
             {"label", "Office-PC"},
             {"platform", "Windows"},
             {"isCurrent", false},
             {"lastActiveAt", "2026-12-02T11:00:00Z"},
             {"launcherVersion", "0.9.6"}},
        Json{{"id", 53},
             {"label", "Office-PC"},
             {"platform", "Windows"},
             {"isCurrent", false},
             {"lastActiveAt", "2026-12-14T16:45:00Z"},
             {"launcherVersion", "0.9.8"}},
        Json{{"id", 54},
             {"label", "Travel-Laptop"},
             {"platform", "Windows"},
             {"isCurrent", false},
             {"lastActiveAt", "2026-11-20T20:15:00Z"}},
    });
    d.banner = Json{{"title", "فارسی‌ساز سایه‌های شمال"},
                    {"highlight", "هم‌اکنون در لانچر"},
                    {"description", "زیرنویس و منوهای کامل فارسی\nبا یک کلیک نصب کنید."},
                    {"buttonLabel", "بازی‌های من"},
                    {"showText", true},
                    {"scrim", 88},
                    {"scrimSpread", 64}};
    d.banner_url = picture("#0b1d51", "#6d28d9", 1200, 420);
    return d;
}

// Creates the account data on first use. The caller must hold impl.mutex, or two requests could
// both find it empty and each build its own. The cast is unchecked, so impl.account may hold
// nothing but an AccountData.
AccountData& data_of(FakeServer::Impl& impl) {
    if (!impl.account) {
        impl.account = std::make_shared<AccountData>(fresh_data());
    }
    return *static_cast<AccountData*>(impl.account.get());
}

// An entry without is_read counts as unread, because the default given to value() is false.
int count_unread(const Json& list) {
    return static_cast<int>(std::count_if(
        list.begin(), list.end(), [](const Json& e) { return !e.value("is_read", false); }));
}

// Works byte by byte. The cast to unsigned char is needed because tolower has no defined result
// for the negative values that UTF-8 bytes take where char is signed. In the "C" locale those
// bytes come back unchanged, so Persian text is kept.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Looks the key up in the raw request target, after the first '?'. Without a '?' there is no query
// and the result is nullopt; a '?' at the very end gives an empty query, since substr accepts a
// start equal to the length.
std::optional<std::string> query_of(const httplib::Request& req, std::string_view key) {
    auto mark = req.target.find('?');
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    return find_query_param(std::string_view(req.target).substr(mark + 1), key);
}

// Shared by the dashboard, the perk list and the check on claiming, which must agree on how many
// free games are left.
constexpr std::int64_t kPerkLimit = 3;
const char* const kExpiresAt = "2027-03-10T00:00:00Z";

// Sorts the store into games already claimed and games that can still be claimed. At the start
// games 202 and 208 are owned, so six of the first eight are candidates and three claims remain.
// After 201 and 203 are claimed, four candidates and one claim are left.
Json perk_reply(const AccountData& d) {
    Json candidates = Json::array();
    Json claimed = Json::array();
    for (std::size_t i = 0; i < std::size(kStore); ++i) {
        Json game = store_game(kStore[i], static_cast<int>(i));
        bool taken = std::find(d.claimed.begin(), d.claimed.end(), kStore[i].id) != d.claimed.end();
        Json entry{
            {"id", game["id"]}, {"title", game["title"]}, {"coverImage", game["coverImage"]}};
        // Claimed is tested first, so a claimed game leaves the candidates. Its position and owned
        // flag do not matter here, and only candidates carry a price.
        if (taken) {
            claimed.push_back(entry);
        } else if (!kStore[i].owned && i < 8) {
            entry["price"] = game["price"];
            candidates.push_back(entry);
        }
    }
    return Json{{"hasSubscription", true},
                {"limit", kPerkLimit},
                {"remaining", kPerkLimit - static_cast<std::int64_t>(d.claimed.size())},
                {"candidates", candidates},
                {"claimed", claimed},
                {"subscription", Json{{"daysLeft", 84}, {"expiresAt", kExpiresAt}}}};
}

// Built afresh from the account data for each request, so the unread counts and free games follow
// earlier POSTs at once. The plan, days left and latest news are fixed.
Json dashboard(const AccountData& d) {
    return Json{
        {"unreadNotifications", count_unread(d.notifications)},
        {"hasUnreadAppNews", count_unread(d.news) > 0},
        {"bannerUrl", d.banner_url},
        {"appearance", Json{{"background", "#161a22"}, {"panel", "#222835"}, {"banner", d.banner}}},
        {"libraryRevision", "rev-1"},
        {"subscription",
         Json{{"active", true},
              {"plan", "yearly"},
              {"daysLeft", 84},
              {"expiresAt", kExpiresAt},
              {"discountPercent", 15},
              {"freeGamesRemaining", kPerkLimit - static_cast<std::int64_t>(d.claimed.size())},
              {"freeGamesClaimed", d.claimed.size()}}},
        {"kcoinConversionEnabled", true},
        {"latestNews",
         Json{{"title",
               "راهنمای نصب فارسی‌ساز روی نسخه‌های تازه"},
              {"cover_image", picture("#7c2d12", "#f59e0b", 240, 160)}}},
    };
}

// Sets the read mark on the first item whose id equals the integer under key. An item that was
// already read also gives true, so repeating the request succeeds. Both callers answer false with
// 404, whether the body was unusable or the id unknown.
bool mark_read(Json& list, const std::optional<Json>& body, const char* key) {
    if (!body || !(*body)[key].is_number_integer()) {
        return false;
    }
    for (auto& item : list) {
        if (item["id"] == (*body)[key]) {
            item["is_read"] = true;
            return true;
        }
    }
    return false;
}

// Parses with exceptions turned off, so malformed or empty input comes back as a discarded value
// and then as nullopt. Arrays and plain values are refused too, because callers index the result
// by member name, which throws on anything but an object or null.
std::optional<Json> object_body(const httplib::Request& req) {
    Json value = Json::parse(req.body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Answers one account request and returns true, also when the answer is an error. False means that
// no route matched and res was left alone, so the caller can go on. The path must already be known
// to start with kPrefix: the prefix is cut off by length, without a comparison.
bool account_route(FakeServer::Impl& impl, const httplib::Request& req, httplib::Response& res) {
    static constexpr std::string_view kPrefix = "/api/launcher/";
    const std::string rest = req.path.substr(kPrefix.size());
    const std::string& method = req.method;
    // Held until the answer is built, so checks such as the wallet balance and the change that
    // follows them are one step to other requests.
    std::lock_guard lock(impl.mutex);
    AccountData& d = data_of(impl);

    if (method == "GET" && rest == "data") {
        reply_json(res, 200, dashboard(d));
    } else if (method == "GET" && rest == "release/info") {
        reply_json(res, 200,
                   Json{{"version", "0.9.9"},
                        {"releasedAt", "2026-12-01T09:30:00Z"},
                        {"sizeBytes", 48234496}});
    } else if (method == "POST" && rest == "banner") {
        auto body = object_body(req);
        // The body is not const, so [] adds a null for a missing member, and a missing
        // "appearance" or "banner" fails is_object just as one of the wrong type does. The outer
        // check must come first, since indexing a string or number by name throws.
        if (!body || !(*body)["appearance"].is_object() ||
            !(*body)["appearance"]["banner"].is_object()) {
            reply_error(res, 400, "validation_error", default_error_text("validation_error"));
            return true;
        }
        // Only the banner is taken from "appearance"; the background and panel colours on the
        // dashboard stay fixed. Without a bannerUrl the stored one becomes empty.
        d.banner = (*body)["appearance"]["banner"];
        d.banner_url = body->value("bannerUrl", "");
        reply_json(res, 200,
                   Json{{"bannerUrl", d.banner_url}, {"appearance", Json{{"banner", d.banner}}}});
    } else if (method == "GET" && rest == "store") {
        // A missing or unreadable limit becomes 60, which is more than the twelve games in the
        // store. Zero or a negative limit gives an empty list, as the loop compares signed values.
        auto limit = parse_int64(query_of(req, "limit").value_or("60")).value_or(60);
        std::string q = lower_ascii(query_of(req, "q").value_or(""));
        Json games = Json::array();
        for (std::size_t i = 0; i < std::size(kStore) && std::ssize(games) < limit; ++i) {
            // An empty query matches every game. Both sides are lowered, so "iron" finds "Iron
            // Road", while Persian text has to match byte for byte.
            if (q.empty() || lower_ascii(kStore[i].title).find(q) != std::string::npos) {
                games.push_back(store_game(kStore[i], static_cast<int>(i)));
            }
        }
        reply_json(res, 200, Json{{"games", games}});
    } else if (rest == "news" && method == "GET") {
        reply_json(res, 200, Json{{"news", d.news}});
    } else if (rest == "news" && method == "POST") {
        if (!mark_read(d.news, object_body(req), "newsId")) {
            reply_error(res, 404, "not_found", default_error_text("not_found"));
            return true;
        }
        reply_json(res, 200, Json{{"ok", true}});
    } else if (rest == "notifications" && method == "GET") {
        reply_json(res, 200, Json{{"notifications", d.notifications}});
    } else if (rest == "notifications" && method == "POST") {
        if (!mark_read(d.notifications, object_body(req), "notificationId")) {
            reply_error(res, 404, "not_found", default_error_text("not_found"));
            return true;
        }
        reply_json(res, 200, Json{{"ok", true}});
    } else if (rest == "subscription/perks" && method == "GET") {
        reply_json(res, 200, perk_reply(d));
    } else if (rest == "subscription/perks" && method == "POST") {
        auto body = object_body(req);
        // Signed on purpose of the comparison below, which uses ssize. With one game claimed two
        // claims remain, so a request for three games is refused as a whole and nothing is added.
        const std::int64_t remaining = kPerkLimit - static_cast<std::int64_t>(d.claimed.size());
        if (!body || !(*body)["gameIds"].is_array() || (*body)["gameIds"].empty() ||
            std::ssize((*body)["gameIds"]) > remaining) {
            reply_error(res, 400, "validation_error",
                        "انتخاب بازی‌ها معتبر نیست.");
            return true;
        }
        for (const auto& id : (*body)["gameIds"]) {
            if (id.is_number_integer()) {
                d.claimed.push_back(id.get<std::int64_t>());
            }
        }
        reply_json(res, 200,
                   Json{{"message", persian_number((*body)["gameIds"].size()) +
                                        " بازی رایگان برای شما فعال شد."}});
    } else if (method == "POST" && rest == "wallet/convert") {
        auto body = object_body(req);
        // The type is checked before get reads the number; a missing amount is null here and is
        // refused like any other non-integer.
        if (!body || !(*body)["amount"].is_number_integer() ||
            (*body)["amount"].get<std::int64_t>() < 1) {
            reply_error(res, 400, "validation_error", "تعداد سکه معتبر نیست.");
            return true;
        }
        const std::int64_t amount = (*body)["amount"].get<std::int64_t>();
        // A coin costs 1000 from the wallet. The starting 150000 pays for 150 coins, while 151
        // would need 151000 and is refused. Converting 20 leaves 130000 in the wallet and raises
        // the coins from 120 to 140.
        if (amount * 1000 > d.wallet) {
            reply_error(res, 400, "insufficient_balance", "موجودی کیف پول کافی نیست.");
            return true;
        }
        d.wallet -= amount * 1000;
        d.k_coins += amount;
        reply_json(res, 200, Json{{"kCoins", d.k_coins}, {"walletBalance", d.wallet}});
    } else if (rest == "devices" && method == "GET") {
        reply_json(res, 200, Json{{"devices", d.devices}});
    } else if (rest == "devices" && method == "DELETE") {
        // Only the exact text "true" counts, and it wins over an id in the same query. The current
        // device is kept, so the first call revokes three of the four devices and a second one
        // revokes none but still answers 200.
        if (query_of(req, "all") == "true") {
            auto before = d.devices.size();
            Json kept = Json::array();
            for (const auto& device : d.devices) {
                if (device.value("isCurrent", false)) {
                    kept.push_back(device);
                }
            }
            d.devices = kept;
            reply_json(res, 200, Json{{"revoked", before - kept.size()}});
            return true;
        }
        auto id = parse_int64(query_of(req, "id").value_or(""));
        // The id is tested before it is dereferenced, so a missing or unreadable id matches
        // nothing. The current device never matches either: asking to revoke 51 gives the same 404
        // as an unknown id.
        auto found = std::find_if(d.devices.begin(), d.devices.end(), [&](const Json& device) {
            return id && device["id"] == *id && !device.value("isCurrent", false);
        });
        if (found == d.devices.end()) {
            reply_error(res, 404, "not_found", default_error_text("not_found"));
            return true;
        }
        d.devices.erase(found);
        reply_json(res, 200, Json{{"revoked", 1}});
    } else {
        // Also reached when the path is known but the method is not, such as a DELETE on "news".
        return false;
    }
    return true;
}

}  // namespace kestova::fake
