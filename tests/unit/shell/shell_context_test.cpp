/*
 * Pins down what the shell lets the page do and load: its security policy, the commands and links
 * it may use, which addresses share its origin, the built-in assets and the main window's
 * settings. The tests share no state and call the functions directly, comparing with literal
 * values. The asset tests go from a table entry through lookup to the loaded bytes, and the last
 * test checks the assembled context. A deliberate change to the policy, the command set or the
 * fonts therefore needs a matching change here.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/app_context.h"
#include "shell/asset_loader.h"
#include "shell/asset_table.h"
#include "shell/origin.h"

namespace kestova::shell {
namespace {

TEST(AppContext, PolicyHasElevenDirectivesInOrderWithTheMakersHost) {
    const std::string csp = content_security_policy("kestova.invalid");
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // check and gives 0 on success.
    EXPECT_EQ(
        csp.rfind("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; ", 0),
        0u);
    EXPECT_NE(
        csp.find("img-src 'self' data: blob: https://kestova.invalid https://*.kestova.invalid; "),
        std::string::npos);
    EXPECT_NE(
        csp.find(
            "media-src 'self' data: blob: https://kestova.invalid https://*.kestova.invalid; "),
        std::string::npos);
    // The semicolon right after 'self' shows that script-src names no other source.
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    EXPECT_TRUE(csp.ends_with("base-uri 'self'; form-action 'none'; frame-ancestors 'none'"));
    // Counts separators and starts at one, since the last directive has none after it: ten "; "
    // make eleven directives.
    std::size_t parts = 1;
    for (std::size_t at = csp.find("; "); at != std::string::npos; at = csp.find("; ", at + 1))
        ++parts;
    EXPECT_EQ(parts, 11u);
}

TEST(AppContext, CapabilityHoldsTheResolvedCommandsOnly) {
    const auto cap = default_capability();
    // The exact size catches a command added or removed that the samples below do not name.
    EXPECT_EQ(cap.size(), 125u);
    for (const char* allowed :
         {"plugin:window|set_size", "plugin:window|start_dragging", "plugin:dialog|open",
          "plugin:opener|open_url", "plugin:webview|set_webview_zoom", "plugin:app|version"}) {
        EXPECT_TRUE(cap.count(allowed)) << allowed;
    }
    // Near neighbours of allowed commands: the dialog plugin may open but not save, and the window
    // may be resized but not retitled.
    for (const char* refused : {"plugin:window|set_title", "plugin:window|set_fullscreen",
                                "plugin:dialog|save", "plugin:shell|execute"}) {
        EXPECT_FALSE(cap.count(refused)) << refused;
    }
}

TEST(AppContext, UrlOpenerScope) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://kestova.invalid/support", true},
        {"http://example.test/", true},
        {"mailto:help@kestova.test", true},
        {"tel:+981234", true},
        {"file:///etc/passwd", false},
        {"ftp://files.test/x", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"HTTPS://kestova.invalid", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

TEST(Origin, SameOriginNeedsSchemeHostAndPort) {
    // The host has to end where the origin ends, at the end of the text, a slash or a question
    // mark. A plain prefix comparison would wrongly accept "app.evil", "apps" and "app:1".
    struct Case {
        const char* uri;
        bool same;
    } cases[] = {
        {"kestova://app/index.html", true},
        {"kestova://app", true},
        {"kestova://app?x=1", true},
        {"kestova://app.evil/index.html", false},
        {"kestova://apps/index.html", false},
        {"http://127.0.0.1:4000/", false},
        {"kestova://app:1/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_origin(c.uri, kAppOrigin), c.same) << c.uri;
    EXPECT_EQ(origin_of("http://127.0.0.1:1420/x/y"), "http://127.0.0.1:1420");
}

TEST(AssetTable, EveryEntryIsBrotliAndFoundByItsPath) {
    std::size_t fonts = 0;
    for (const AssetEntry& e : all_assets()) {
        // Compares addresses, so the lookup must return this very entry. Two entries with the same
        // path could not both pass.
        EXPECT_EQ(find_asset(e.path), &e) << e.path;
        auto asset = load_asset(e.path);
        ASSERT_TRUE(asset) << e.path;
        // The loaded bytes are the unpacked content, so their number must equal the size recorded
        // before compression.
        EXPECT_EQ(asset.value().bytes.size(), e.original_size);
        if (e.path.ends_with(".woff") || e.path.ends_with(".woff2"))
            ++fonts;
    }
    EXPECT_EQ(fonts, 16u);
    EXPECT_EQ(find_asset("/nope.js"), nullptr);
    // Paths in the table start with a slash, and the lookup does not add a missing one.
    EXPECT_EQ(find_asset("index.html"), nullptr);
    for (const char* path : {"/logo.png", "/space-bg.png", "/favicon.svg"})
        EXPECT_TRUE(find_asset(path)) << path;
}

TEST(AssetTable, IndexPageLoadsItsScriptAsModuleAndHasNoInlineScript) {
    // The root path stands for the index page.
    auto index = load_asset("/");
    ASSERT_TRUE(index);
    const std::string& html = index.value().bytes;
    EXPECT_EQ(index.value().mime, "text/html");
    EXPECT_NE(html.find("<script type=\"module\""), std::string::npos);
    EXPECT_NE(html.find("lang=\"en\""), std::string::npos);
    EXPECT_NE(html.find("id=\"root\""), std::string::npos);
    // The policy's script-src 'self' does not permit inline scripts, so a script written into the
    // page would not run.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_FALSE(load_asset("/../etc/passwd"));
}

TEST(AppContext, BuildsFromTheTable) {
    auto context = app_context();
    ASSERT_TRUE(context);
    // The cast gives null if the context is of another type, and the assertion stops the test
    // before the pointer is used. The pointer is borrowed, so context has to stay alive until the
    // end.
    auto* window = dynamic_cast<const WindowContext*>(context.value().get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->window.label, "main");
    EXPECT_EQ(window->window.width, 1200);
    EXPECT_EQ(window->window.min_height, 700);
    EXPECT_FALSE(window->window.decorations);
    EXPECT_EQ(window->updater["windows"]["installMode"], "passive");
    // The double-braced placeholders are still unfilled in the stored address.
    EXPECT_NE(window->updater["endpoints"][0].get<std::string>().find(
                  "/api/launcher/update/"
                  "check?currentVersion={{current_version}}&target={{target}}&arch={{arch}}"),
              std::string::npos);
}

}  // namespace
}  // namespace kestova::shell
