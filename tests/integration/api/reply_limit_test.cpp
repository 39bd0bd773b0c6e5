// JSON replies are read under a length limit: a longer one is refused as it arrives, by its stated
// length or by its bytes, on every way a JSON reply comes in.

#include <gtest/gtest.h>

#include <functional>

#include "api/api_client.h"
#include "api/commands.h"
#include "fake-server/fake_server.h"
#include "install/manifest.h"
#include "support/fake_server_client.h"
#include "support/temp_folder.h"
#include "util/try.h"

namespace kestova {
namespace {

using fake::MediaLength;
using fake::ScriptedFailure;
using testing::TempDataRoot;
using testing::TempFolder;

constexpr const char* kInvalidReplyText = "پاسخ نامعتبر از سرور دریافت شد.";
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::int64_t kGame = 7;

struct JsonEntry {
    const char* name;
    const char* path;
    std::function<Result<Json, std::string>(ApiClient&)> call;
};

std::vector<JsonEntry> json_entries() {
    return {
        {"sign-in", "/api/launcher/auth/login",
         [](ApiClient& api) -> Result<Json, std::string> {
             return TRY(auth_login(api, testing::kTestAccount, testing::kTestPassword),
                        api_command_text);
         }},
        {"api_call", "/api/launcher/news",
         [](ApiClient& api) -> Result<Json, std::string> {
             return TRY(api_call(api, "GET", "/api/launcher/news", std::nullopt), api_command_text);
         }},
        {"manifest", "/api/launcher/patch/manifest",
         [](ApiClient& api) -> Result<Json, std::string> {
             TRY(fetch_manifest(api, manifest_request_path(kGame), manifest_cache_key(kGame),
                                std::nullopt),
                 api_error_text);
             return Json(nullptr);
         }},
    };
}

class ReplyLimit : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testing::start_fake_server(certs_.path());
        ASSERT_TRUE(server_);
    }

    std::shared_ptr<ApiClient> client(HttpClientOptions http = {}) {
        return testing::fake_server_client(home_.env(), *server_, testing::Session::SignedIn, http);
    }

    TempDataRoot home_;
    TempFolder certs_;
    std::unique_ptr<fake::FakeServer> server_;
};

TEST(ReplyLimitSetting, JsonRepliesAreReadUpTo64MiB) {
    EXPECT_EQ(HttpClientOptions{}.max_reply_bytes, std::uint64_t{64} << 20);
}

// The built-in limit: a 1 GiB reply, stated or chunked, is refused with the invalid-reply text
// long before the server has sent it.
TEST_F(ReplyLimit, AGibibyteReplyIsRefusedWhileItArrives) {
    auto api = client();
    for (const auto& entry : json_entries()) {
        for (MediaLength length : {MediaLength::Announced, MediaLength::Unannounced}) {
            SCOPED_TRACE(std::string(entry.name) +
                         (length == MediaLength::Announced ? " stated" : " chunked"));
            server_->script(ScriptedFailure::huge_json(entry.path, kGiB, length));
            const std::uint64_t sent_before = server_->huge_bytes_sent();
            auto answer = entry.call(*api);
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), kInvalidReplyText);
            EXPECT_LT(server_->huge_bytes_sent() - sent_before,
                      2 * HttpClientOptions{}.max_reply_bytes);
        }
    }
}

// At a limit of 1 MiB: a reply of exactly that length is read, one byte more is refused, by its
// stated length as by its bytes.
TEST_F(ReplyLimit, AReplyOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;
    HttpClientOptions http;
    http.max_reply_bytes = kLimit;
    auto api = client(http);
    const auto zeros_in = [](std::uint64_t bytes) { return (bytes - 3) / 2 + 1; };
    for (MediaLength length : {MediaLength::Announced, MediaLength::Unannounced}) {
        SCOPED_TRACE(length == MediaLength::Announced ? "stated" : "chunked");
        server_->script(ScriptedFailure::huge_json("/api/launcher/news", kLimit, length));
        auto at_limit = api_call(*api, "GET", "/api/launcher/news", std::nullopt);
        ASSERT_TRUE(at_limit.ok()) << api_command_text(at_limit.error());
        ASSERT_TRUE(at_limit->is_array());
        EXPECT_EQ(at_limit->size(), zeros_in(kLimit));

        server_->script(ScriptedFailure::huge_json("/api/launcher/news", kLimit + 1, length));
        auto past_limit = api_call(*api, "GET", "/api/launcher/news", std::nullopt);
        ASSERT_FALSE(past_limit.ok());
        EXPECT_EQ(api_command_text(past_limit.error()), kInvalidReplyText);
    }
}

}  // namespace
}  // namespace kestova
