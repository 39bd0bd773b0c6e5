// A blob request whose connection ends before a byte of its reply goes out again on a new
// connection, twice at most; API requests are never sent again.

#include <gtest/gtest.h>

#include <filesystem>

#include "api/api_client.h"
#include "base/progress.h"
#include "fake-server/fake_server.h"
#include "runtime/runtime.h"
#include "support/closing_tls_server.h"
#include "support/temp_folder.h"
#include "vault/download.h"
#include "vault/layout.h"
#include "vault/received_blobs.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDataRoot;
using testing::TempFolder;

// The blob's name is the digest of kBlob, the body the server gives to every request it answers.
constexpr std::int64_t kPackage = 41;
constexpr const char* kNetworkText = "ارتباط با سرور برقرار نشد. اتصال اینترنت را بررسی کنید.";

// Gives each test its own data root, a TLS server that can drop connections, and a signed-in
// client that accepts the server's certificate through the test CA file.
class UnansweredRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate files have to exist before the server and the client are pointed at
        // them.
        ASSERT_TRUE(fake::ensure_test_certificates(certs_.path()).ok());
        server_ = std::make_unique<testing::ClosingTlsServer>(certs_.path() / "server.pem",
                                                              certs_.path() / "server.key", kBlob);
        HttpClientOptions http;
        http.user_agent = "KestovaLauncher/test";
        http.extra_ca_file = certs_.path() / "ca.pem";
        auto made = ApiClient::create(home_.env(), server_->url(), "test-box", http,
                                      std::make_shared<Diagnostics>());
        ASSERT_TRUE(made.ok());
        api_ = *made;
        api_->begin_session({"access", "refresh", "u@kestova.test"});
    }

    // The result is made before `received` is destroyed, and the blob gets its name only then, so
    // stored() is meaningful after this returns and not earlier.
    Status<BlobDownloadError> download() {
        auto slots = std::make_shared<runtime::Semaphore>(8);
        auto progress = std::make_shared<DownloadProgress>(0, 1, 1);
        // Names the blob when it goes.
        ReceivedBlobs received(kPackage, home_.env(), api_->diagnostics().stages);
        return download_blob(api_, slots, progress, kPackage, fake::sha256_hex(kBlob), received);
    }

    bool stored() { return fs::exists(*blob_path(home_.env(), kPackage, fake::sha256_hex(kBlob))); }

    static constexpr const char* kBlob = "the bytes of one blob";
    TempDataRoot home_;
    TempFolder certs_;
    // A proxy configured on the test machine could come between the client and 127.0.0.1. As
    // members, these overrides are in place before SetUp creates the client.
    ScopedEnv no_proxy_{"HTTPS_PROXY", std::nullopt};
    ScopedEnv no_proxy_lower_{"https_proxy", std::nullopt};
    ScopedEnv no_all_proxy_{"ALL_PROXY", std::nullopt};
    std::unique_ptr<testing::ClosingTlsServer> server_;
    std::shared_ptr<ApiClient> api_;
};

TEST_F(UnansweredRequests, ABlobIsSentAgainTwiceAtMost) {
    struct Case {
        int closes;
        bool installs;
    };
    for (Case c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(std::to_string(c.closes) + " connections closed");
        std::error_code ignored;
        // Without this, a blob kept from the case before would make stored() true for a download
        // that failed.
        fs::remove_all(home_.path() / "Kestova/vault", ignored);
        server_->close_next(c.closes);
        // The server's counter runs on through all the cases, so each one compares a difference.
        const int before = server_->requests();
        auto downloaded = download();
        // With 2 closes, the third request is answered: min(3, 3) = 3. With 3 closes, min(4, 3) =
        // 3 as well, but the last request is lost too and the download fails. That uses up every
        // close, leaving none for a later case.
        EXPECT_EQ(server_->requests() - before, std::min(c.closes + 1, 3));
        EXPECT_EQ(downloaded.ok(), c.installs);
        EXPECT_EQ(stored(), c.installs);
        if (!c.installs) {
            ASSERT_FALSE(downloaded.ok());
            EXPECT_EQ(blob_download_text(downloaded.error()), kNetworkText);
        }
    }
}

// Just one close is armed, so a second attempt would have been answered with status 200; both the
// error and the count of 1 show that none was made.
TEST_F(UnansweredRequests, AnApiRequestIsNeverSentAgain) {
    server_->close_next(1);
    auto reply = api_request(*api_, "GET", "/api/launcher/news", std::nullopt);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ApiError::Kind::Network);
    EXPECT_EQ(server_->requests(), 1);
}

}  // namespace
}  // namespace kestova
