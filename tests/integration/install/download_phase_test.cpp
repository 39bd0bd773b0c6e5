// The download phase against the fake server: one connection pool for all its workers, and time
// limits that let a slow but steady body through while a stopped one fails.

#include "install/download_phase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "api/api_client.h"
#include "fake-server/fake_server.h"
#include "support/fake_server_client.h"
#include "support/temp_folder.h"
#include "vault/layout.h"
#include "vault/received_blobs.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDataRoot;
using testing::TempFolder;

constexpr std::int64_t kPackage = 5;
constexpr const char* kNetworkText = "ارتباط با سرور برقرار نشد. اتصال اینترنت را بررسی کنید.";
constexpr std::size_t kServerKeepAlive = 100;

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

class DownloadPhase : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testing::start_fake_server(certs_.path());
        ASSERT_TRUE(server_);
    }

    // A signed-in client whose 60-second limits are `limit` instead.
    std::shared_ptr<ApiClient> client(std::chrono::milliseconds limit = 60s) {
        HttpClientOptions http;
        http.total_timeout = http.connect_timeout = http.stall_window = limit;
        return testing::fake_server_client(home_.env(), *server_, testing::Session::SignedIn, http);
    }

    ManifestFile add_file(const std::string& bytes) {
        ManifestFile file;
        file.rel_path = "f" + std::to_string(files_.size());
        file.blob_name = server_->add_blob(kPackage, bytes);
        file.size_cipher = bytes.size();
        files_.push_back(file);
        return file;
    }

    // The download phase with its blobs named, as an install's end names them.
    Status<PackageDownloadError> download(const std::shared_ptr<ApiClient>& api,
                                          const std::vector<ManifestFile>& files) {
        ReceivedBlobs received(kPackage, home_.env(), api->diagnostics().stages);
        return download_package_files(api, kPackage, files, std::nullopt, received);
    }

    bool stored(const ManifestFile& file) {
        return fs::exists(*blob_path(home_.env(), kPackage, file.blob_name));
    }

    TempDataRoot home_;
    TempFolder certs_;
    std::unique_ptr<fake::FakeServer> server_;
    std::vector<ManifestFile> files_;
};

// Eight workers share one pool: at most one connection each, plus one more for every time the
// server ends a connection after its keep-alive limit.
TEST_F(DownloadPhase, WorkersShareTheirConnections) {
    constexpr std::size_t kBlobs = 300;
    for (std::size_t i = 0; i < kBlobs; ++i)
        add_file("blob " + std::to_string(i) + std::string(2000, 'x'));
    auto api = client();
    server_->reset_connections_accepted();
    ASSERT_TRUE(download(api, files_).ok());
    std::size_t blob_requests = 0;
    for (const auto& request : server_->requests())
        blob_requests += request.path.starts_with("/api/launcher/patch/blob/") ? 1 : 0;
    EXPECT_EQ(blob_requests, kBlobs);
    EXPECT_LE(server_->connections_accepted(), kDownloadPermits + kBlobs / kServerKeepAlive);
    EXPECT_GE(server_->connections_accepted(), 1u);
}

// Scaled to a one-second limit: a body that keeps coming outlasts the total limit, a body that
// stops for longer than the window fails, and a JSON reply keeps its total limit.
TEST_F(DownloadPhase, BodiesFailOnlyWhenTheyStopAndJsonKeepsItsTotalLimit) {
    auto api = client(1000ms);
    ManifestFile steady = add_file(random_bytes(48 * 1024, 1));
    auto trickle = fake::ScriptedFailure::trickled(
        "/api/launcher/patch/blob/" + std::to_string(kPackage) + "/" + steady.blob_name, 100ms);
    trickle.trickle_bytes = 3 * 1024;  // 16 pieces, about 1.6 s
    server_->script(trickle);
    ASSERT_TRUE(download(api, {steady}).ok());
    EXPECT_TRUE(stored(steady));

    ManifestFile stopping = add_file(random_bytes(8 * 1024, 2));
    auto stop = fake::ScriptedFailure::trickled(
        "/api/launcher/patch/blob/" + std::to_string(kPackage) + "/" + stopping.blob_name, 1500ms);
    stop.trickle_bytes = 4 * 1024;  // half, a stop of 1.5 s, the other half
    server_->script(stop);
    auto failed = download(api, {stopping});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(package_download_text(failed.error()), kNetworkText);
    EXPECT_FALSE(stored(stopping));

    server_->set_reply("GET", "/api/launcher/news", fake::Json{{"news", std::string(40, 'n')}});
    auto slow_json = fake::ScriptedFailure::trickled("/api/launcher/news", 100ms);
    slow_json.trickle_bytes = 4;  // about 1.3 s, bytes all along
    server_->script(slow_json);
    auto news = api_request(*api, "GET", "/api/launcher/news", std::nullopt);
    ASSERT_FALSE(news.ok());
    EXPECT_EQ(news.error().kind, ApiError::Kind::Network);
}

// Scaled to a two-second limit: 1.25 MiB at 256 KiB/s takes about 5 s, well past the total
// limit, with every stall window seeing far more than its minimum.
TEST_F(DownloadPhase, ASteadyBodyOfSeveralTotalLimitsInstalls) {
    constexpr auto kLimit = 2000ms;
    auto api = client(kLimit);
    ManifestFile big = add_file(random_bytes(20 * 64 * 1024, 3));
    auto slow = fake::ScriptedFailure::trickled(
        "/api/launcher/patch/blob/" + std::to_string(kPackage) + "/" + big.blob_name, 250ms);
    slow.trickle_bytes = 64 * 1024;
    server_->script(slow);
    auto started = std::chrono::steady_clock::now();
    auto downloaded = download(api, {big});
    ASSERT_TRUE(downloaded.ok()) << package_download_text(downloaded.error());
    EXPECT_TRUE(stored(big));
    EXPECT_GT(std::chrono::steady_clock::now() - started, kLimit);
}

// The scaled tests stand for these: a whole exchange gets 60 s, and a body fails only once less
// than a kilobyte arrives in 60 s.
TEST(DownloadLimits, BuiltInLimitsAreSixtySecondsAndAKilobyteAMinute) {
    HttpClientOptions built_in;
    EXPECT_EQ(built_in.total_timeout, 60s);
    EXPECT_EQ(built_in.connect_timeout, 60s);
    EXPECT_EQ(built_in.stall_window, 60s);
    EXPECT_EQ(built_in.stall_min_bytes, 1024u);
}

}  // namespace
}  // namespace kestova
