/*
 * Downloads blobs from a fake server into a temporary data root and checks the outcome from three
 * sides: the error text, the requests the server logged, and the files in the package's vault
 * folder. Each test gets a new server and a signed-in client. Most go through the fixture's
 * download(), which handles one blob and lets ReceivedBlobs go before it returns, so the final
 * file name can be checked at once. Tests that need downloads running beside them start tasks and
 * join them before they look at the results.
 */
#include "vault/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/api_client.h"
#include "base/progress.h"
#include "fake-server/fake_server.h"
#include "platform/env.h"
#include "runtime/runtime.h"
#include "support/fake_server_client.h"
#include "support/temp_folder.h"
#include "vault/layout.h"
#include "vault/received_blobs.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::TempDataRoot;
using testing::TempFolder;
using namespace std::chrono_literals;

// Also spelled out as pkg-31 in package_folder() and as /blob/31/ in the request paths below;
// these have to change together.
constexpr std::int64_t kPackage = 31;

class BlobDownload : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testing::start_fake_server(certs_.path());
        ASSERT_TRUE(server_);
        api_ = testing::fake_server_client(home_.env(), *server_, testing::Session::SignedIn);
        ASSERT_TRUE(api_);
    }

    Status<BlobDownloadError> download(const std::string& name) {
        auto slots = std::make_shared<runtime::Semaphore>(8);
        auto progress = std::make_shared<DownloadProgress>(0, 1, 1);
        // Names the blob when it goes.
        ReceivedBlobs received(kPackage, home_.env(), api_->diagnostics().stages);
        return download_blob(api_, slots, progress, kPackage, name, received);
    }

    fs::path package_folder() const { return home_.path() / "Kestova/vault/pkg-31"; }

    TempDataRoot home_;
    TempFolder certs_;
    // Declared before api_, so the client's pointer is released before the server goes.
    std::unique_ptr<fake::FakeServer> server_;
    std::shared_ptr<ApiClient> api_;
};

TEST_F(BlobDownload, TwentyAtOnceKeepOnlyTheBlobsWhoseDigestMatches) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string bytes = "blob number " + std::to_string(i) + std::string(5000 + i, 'x');
        if (i == 7) {
            // Number 7 is listed under the digest of its proper bytes but served with others, so
            // the transfer itself works and only the digest check can reject it.
            names.push_back(fake::sha256_hex(bytes));
            server_->add_blob(kPackage, names.back(), "not the bytes of its name");
        } else {
            names.push_back(server_->add_blob(kPackage, bytes));
        }
    }
    // Twenty tasks share eight slots, so some of them have to wait for a slot to come back.
    auto slots = std::make_shared<runtime::Semaphore>(8);
    auto progress = std::make_shared<DownloadProgress>(0, 20, 20);
    std::vector<std::string> failures;
    {
        // The tasks hold this by reference, so it must outlive the joins. It must also be gone
        // before the folder is listed, since the blobs get their names when it is destroyed.
        ReceivedBlobs received(kPackage, home_.env(), api_->diagnostics().stages);
        std::vector<runtime::JoinHandle<Status<BlobDownloadError>>> tasks;
        for (const auto& name : names) {
            // `name` is copied into the task, while `received` is the one object shared by
            // reference.
            tasks.push_back(runtime::spawn_blocking([=, this, &received] {
                return download_blob(api_, slots, progress, kPackage, name, received);
            }));
        }
        for (auto& task : tasks) {
            // Two layers: the outer result tells whether the task itself ran through, the inner
            // one whether its download succeeded.
            auto outcome = task.join();
            ASSERT_TRUE(outcome.ok());
            if (!outcome->ok()) {
                failures.push_back(blob_download_text(outcome->error()));
            }
        }
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "فایل دریافتی معتبر نبود: integrity check failed for " + names[7]);
    // 20 tasks less the one rejected blob: a failed download does not count as done.
    EXPECT_EQ(progress->files_done.load(), 19u);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(package_folder())) {
        // The rejected blob must leave neither a partial file nor one under its name.
        EXPECT_NE(entry.path().extension(), ".part");
        EXPECT_NE(entry.path().filename(), names[7]);
        ++files;
    }
    EXPECT_EQ(files, 19u);
    // The failed download has to give its slot back too.
    EXPECT_EQ(slots->available(), 8u);
}

TEST_F(BlobDownload, ErrorStatusNamesItAndSendsOnlyTheVersionAndToken) {
    // A well-formed digest the server has no blob for, hence the 404.
    std::string name = fake::sha256_hex("absent");
    auto outcome = download(name);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(blob_download_text(outcome.error()), "دریافت فایل با خطا مواجه شد (404).");
    auto logged = server_->requests_to("/api/launcher/patch/blob/31/" + name);
    // One logged request means that an error status is not tried again.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].header("x-launcher-version").has_value());
    EXPECT_FALSE(logged[0].header("x-launcher-codecs").has_value());
    EXPECT_TRUE(logged[0].header("authorization").value_or("").starts_with("Bearer "));
}

TEST_F(BlobDownload, UnauthorisedIsAPlainFailureWithoutRefresh) {
    std::string name = server_->add_blob(kPackage, "content");
    // The client still believes it is signed in, so the request goes out and is refused by the
    // server.
    server_->expire_access_tokens();
    auto outcome = download(name);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(blob_download_text(outcome.error()), "دریافت فایل با خطا مواجه شد (401).");
    EXPECT_EQ(server_->request_count("/api/launcher/auth/refresh"), 0u);
}

TEST_F(BlobDownload, NameThatIsNotADigestRequestsNothing) {
    // Right length and all hex digits; only the upper case keeps it from being a blob name.
    std::string upper(64, 'A');
    auto outcome = download(upper);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(blob_download_text(outcome.error()),
              "فایل دریافتی معتبر نبود: integrity check failed for " + upper);
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(BlobDownload, PresentBlobIsReplacedAndMissingScanTrustsSize) {
    std::string name = server_->add_blob(kPackage, "fresh bytes");
    ASSERT_TRUE(download(name).ok());
    EXPECT_TRUE(fs::exists(package_folder() / name));
    // The file is already there now, and a second download must still succeed.
    ASSERT_TRUE(download(name).ok());

    const std::string absent(64, 'e');
    // The result lists positions in this vector. Entry 0 is left out because "fresh bytes" is 11
    // bytes long, the size given; the same file with size 0 is reported.
    std::vector<BlobEntry> entries = {
        {name, 11},   // present with its size
        {name, 0},    // size unknown: fetched again
        {absent, 0},  // absent
        {"bad", 0},   // not a blob name
    };
    EXPECT_EQ(missing_blobs(home_.env(), kPackage, entries), (std::vector<std::size_t>{1, 2, 3}));
}

// A FIFO or a folder under a blob's name counts as missing and is set aside, so the download
// can put the blob there.
TEST_F(BlobDownload, WhatIsNotAFileUnderABlobsNameGivesWayToItsDownload) {
    std::string name = server_->add_blob(kPackage, "fresh bytes");
    const fs::path path = package_folder() / name;
    for (bool fifo : {true, false}) {
        fs::create_directories(package_folder());
        // The folder gets another inside it, because an empty one would give way even to a plain
        // remove.
        if (fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            fs::create_directories(path / "inside");
        // The size given is the right one, so it is the kind of file that makes entry 0 missing.
        EXPECT_EQ(missing_blobs(home_.env(), kPackage, {{name, 11}}), std::vector<std::size_t>{0});
        auto downloaded = download(name);
        ASSERT_TRUE(downloaded.ok()) << blob_download_text(downloaded.error());
        EXPECT_EQ(home_.env().read_file(path).value(), "fresh bytes");
        // Frees the name for the next round, where create_directories would fail on a regular
        // file.
        fs::remove(path);
    }
}

TEST_F(BlobDownload, BodyReachesItsPartFileWhileItArrives) {
    std::string bytes;
    // At least 1 MiB and one byte, so pieces of 64 KiB make 17 or more; at 50 ms each that leaves
    // the 2 ms polling below ample time to catch the file half written.
    for (std::size_t i = 0; bytes.size() < (std::size_t{1} << 20) + 1; ++i)
        bytes += std::to_string(i * 2654435761u);
    std::string name = server_->add_blob(kPackage, bytes);
    auto trickle = fake::ScriptedFailure::trickled("/api/launcher/patch/blob/31/" + name, 50ms);
    trickle.trickle_bytes = 64 * 1024;
    server_->script(trickle);
    auto task = runtime::spawn_blocking([this, name] { return download(name); });
    const fs::path part = package_folder() / (name + ".part");
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool seen_part_of_it = false;
    // Also stops once the final file appears, so a download that never showed a partial file fails
    // the check below instead of waiting for the deadline.
    while (!seen_part_of_it && !fs::exists(package_folder() / name) &&
           std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        auto size = fs::file_size(part, ec);
        // A part file of full size proves nothing about writing during arrival, so only sizes
        // strictly between count. The error code covers the time before the file exists.
        seen_part_of_it = !ec && size > 0 && size < bytes.size();
        std::this_thread::sleep_for(2ms);
    }
    // Joined ahead of the assertions, as the task uses this fixture and must not outlive it.
    auto outcome = task.join();
    ASSERT_TRUE(outcome.ok() && outcome->ok());
    EXPECT_TRUE(seen_part_of_it);
    EXPECT_EQ(home_.env().read_file(package_folder() / name).value_or(""), bytes);
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(BlobDownload, SignedOutSendsNothing) {
    api_->end_session();
    // The name is well formed, so it is the ended session that stops the request.
    auto outcome = download(std::string(64, 'a'));
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace kestova
