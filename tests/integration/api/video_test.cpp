/*
 * Runs game_video against a local server that plays both the launcher API and the media host. Each
 * fetch stores an address that the playtime reply hands back as the trailer, so game_video first
 * asks the API and then downloads what that reply names. The tests compare the error text and read
 * the server's request log, which tells a refusal before sending from a download that failed.
 */
#include "api/commands.h"
#include "integration/api/api_fixture.h"

namespace kestova::testing {
namespace {

// The media host is "media.localhost" on the standard port, reached on the test server.
class Video : public ApiFixture {
protected:
    void SetUp() override {
        std::string port = std::to_string(server.port());
        // other.localhost is mapped too, although it is not an allowed host: a request wrongly
        // sent there would reach this server and show in its log.
        client = make_client({"media.localhost:443:127.0.0.1:" + port,
                              "cdn.media.localhost:443:127.0.0.1:" + port,
                              "other.localhost:443:127.0.0.1:" + port});
        client->begin_session({"A1", "R1", "e@x"});
        server.handle([this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/api/launcher/playtime") {
                send_json(res, 200, {{"game", {{"trailerUrl", trailer}, {"tutorialUrl", ""}}}});
            } else if (req.path == "/bounce") {
                res.set_redirect(bounce_to, 302);
            } else if (req.path == "/huge") {
                // Declares one byte more than the limit but supplies no body, so the size error
                // expected for it has to come from the declared length.
                res.set_content_provider(kVideoSizeLimit + 1, "video/mp4",
                                         [](size_t, size_t, httplib::DataSink&) { return false; });
            } else if (req.path == "/v.mp4") {
                res.set_content("VIDEO-BYTES", "video/mp4");
            } else {
                res.status = 404;
            }
        });
    }
    BytesResult fetch(std::string address, std::string_view kind = "trailer") {
        // Set before the call, because the handler reads it while game_video is running.
        trailer = std::move(address);
        return game_video(*client, "media.localhost", 5, kind);
    }
    std::string trailer;
    std::string bounce_to;
};

TEST_F(Video, ArgumentChecksSendNothing) {
    EXPECT_EQ(video_command_text(game_video(*client, "media.localhost", 5, "Trailer").error()),
              "نوع ویدئو نامعتبر است.");
    EXPECT_EQ(video_command_text(game_video(*client, "media.localhost", 0, "trailer").error()),
              "شناسه بازی نامعتبر است.");
    EXPECT_TRUE(server.requests().empty());
    // The refusals above happened with a session open; valid arguments now fail for want of one.
    client->end_session();
    EXPECT_EQ(video_command_text(game_video(*client, "media.localhost", 5, "trailer").error()),
              "not signed in");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Video, FetchesFromTheMediaHostOverHttps) {
    // The spaces are dropped and http becomes https: the client maps only port 443 of this host to
    // the server.
    auto bytes = fetch("  http://media.localhost/v.mp4 ");
    ASSERT_TRUE(bytes.ok()) << video_command_text(bytes.error());
    EXPECT_EQ(bytes.value(), "VIDEO-BYTES");
    auto download = server.requests_to("/v.mp4");
    ASSERT_EQ(download.size(), 1u);
    EXPECT_FALSE(download[0].has_header("Authorization"));
    EXPECT_EQ(download[0].header("x-launcher-version"), "0.9.8");
    EXPECT_FALSE(download[0].has_header("x-launcher-codecs"));
    EXPECT_EQ(server.requests_to("/api/launcher/playtime")[0].target,
              "/api/launcher/playtime?gameId=5");
    EXPECT_TRUE(fetch("https://CDN.Media.Localhost/v.mp4").ok());
}

TEST_F(Video, RefusedAddresses) {
    std::string port = std::to_string(server.port());
    // Refused in turn: an upper-case scheme, another scheme, another host, an explicit port, a
    // user part, a name that ends in media.localhost without the dot before it, and a fragment
    // that makes the text end in .media.localhost while the host is other.localhost.
    for (std::string address : std::vector<std::string>{
             "HTTPS://media.localhost/v.mp4", "ftp://media.localhost/v.mp4",
             "https://other.localhost/v.mp4", "https://media.localhost:" + port + "/v.mp4",
             "https://user@media.localhost/v.mp4", "https://evilmedia.localhost/v.mp4",
             "https://other.localhost#.media.localhost/v.mp4"}) {
        EXPECT_EQ(video_command_text(fetch(address).error()), "آدرس این ویدئو مجاز نیست.")
            << address;
    }
    EXPECT_TRUE(server.requests_to("/v.mp4").empty());
    // The trailer address is a good one here; the tutorial kind depends on tutorialUrl, which the
    // handler leaves empty.
    EXPECT_EQ(video_command_text(fetch("https://media.localhost/v.mp4", "tutorial").error()),
              "برای این بازی ویدئویی ثبت نشده است.");
}

TEST_F(Video, EveryRedirectIsChecked) {
    bounce_to = "https://other.localhost/v.mp4";
    EXPECT_EQ(video_command_text(fetch("https://media.localhost/bounce").error()),
              "آدرس این ویدئو مجاز نیست.");
    bounce_to = "https://cdn.media.localhost/v.mp4";
    EXPECT_EQ(fetch("https://media.localhost/bounce").value(), "VIDEO-BYTES");
    // One request after two bounces: the first redirect was refused before its target was
    // contacted.
    EXPECT_EQ(server.requests_to("/v.mp4").size(), 1u);
}

TEST_F(Video, FailedAndOversizedDownloads) {
    EXPECT_EQ(video_command_text(fetch("https://media.localhost/missing.mp4").error()),
              "دریافت ویدئو ممکن نشد.");
    EXPECT_EQ(video_command_text(fetch("https://media.localhost/huge").error()),
              "حجم این ویدئو برای پخش در لانچر زیاد است.");
}

}  // namespace
}  // namespace kestova::testing
