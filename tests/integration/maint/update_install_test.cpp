/*
 * Tests install_update from the offer to the replaced program. On success the driver downloads the
 * package, puts it at installed(), prints an exec line and exits without answering the command, so
 * those tests wait for the end of the process and not for an answer. On failure it answers with
 * err, keeps running, and must leave an earlier program untouched. The server's event log shows
 * how far an update came: download_start first, then install_ok, verify_fail or install_fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/eventually.h"
#include "update_fixture.h"

namespace kestova {
namespace {

using testing::update_fixture;
using testing::UpdateTest;
namespace fs = std::filesystem;

// Says that the update failed to install and the current version was left untouched; the reason
// follows the colon. The adjacent literals join into one string.
constexpr const char* kFailedPrefix =
    "نصب بروزرسانی ناموفق بود و نسخه فعلی دست‌نخورده "
    "باقی "
    "ماند: ";

// Says that the package is not for this system. It follows the prefix in the answer and stands
// alone in the event's detail.
constexpr const char* kNotForThisMachine = "بسته بروزرسانی برای این سیستم نیست.";

// Keeps the order of the log. A body without an event name gives an empty string, so it shows up
// in the comparison instead of being dropped.
std::vector<std::string> event_names(const std::vector<fake::LoggedRequest>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) {
        names.push_back(event.json_body().value("event", ""));
    }
    return names;
}

TEST_F(UpdateTest, InstallReplacesTheInstalledLauncherAndStartsIt) {
    for (fake::MediaLength length :
         {fake::MediaLength::Unannounced, fake::MediaLength::Announced}) {
        const bool announced = length == fake::MediaLength::Announced;
        SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
        const std::string package = update_fixture(testing::kGoodPackage);
        offer_good("1.0.0", length);
        // The server lives through both rounds, so its log is emptied to let the event list below
        // start afresh.
        server_->clear_requests();
        auto driver = start();
        driver->send_line(R"({"id": 1, "cmd": "install_update"})");
        EXPECT_EQ(driver->finish(), 0) << driver->err();

        std::uint64_t last = 0;
        std::size_t progress_events = 0;
        Json exec;
        for (const Json& line : driver->lines()) {
            // Success must never answer id 1. The contains test has to come first because indexing
            // a const Json with a missing key is not allowed.
            EXPECT_FALSE(line.contains("id") && line["id"] == 1) << line;
            if (line.value("event", "") == "update-progress") {
                ++progress_events;
                const std::uint64_t downloaded = line["payload"]["downloaded"];
                // Each progress event must report more than the one before, so a repeated or zero
                // count fails too.
                EXPECT_GT(downloaded, last);
                last = downloaded;
                // Without a Content-Length the total is unknown and is reported as 0.
                EXPECT_EQ(line["payload"]["total"], announced ? package.size() : 0u);
            }
            if (line.contains("exec")) {
                exec = line["exec"]["argv"];
            }
        }
        EXPECT_GT(progress_events, 0u);
        // The last progress event must have reached the full size, not merely come close.
        EXPECT_EQ(last, package.size());
        EXPECT_EQ(driver->lines().back(), (Json{{"exit", 0}}));

        // The new program gets the same flags as the running one; only argv[0] changes to the
        // installed path.
        std::vector<std::string> expected_argv = flags();
        expected_argv[0] = installed().string();
        EXPECT_EQ(exec, Json(expected_argv));

        EXPECT_EQ(files_.read_file(installed()).value_or(""), package);
        struct stat info {};
        ASSERT_EQ(::stat(installed().c_str(), &info), 0);
        // The mask drops the file type bits and keeps the permissions: only the owner may read,
        // write or run the program.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(installed().parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_FALSE(fs::exists(sibling()));
        EXPECT_EQ(event_names(update_events()),
                  (std::vector<std::string>{"download_start", "install_ok"}));
        // Restarting is not a shutdown: no diagnostics upload.
        EXPECT_EQ(server_->request_count("/api/launcher/client-event"), 0u);
        // Removes the result, so the second round cannot pass on the file left by the first.
        fs::remove_all(installed().parent_path());
    }
}

TEST_F(UpdateTest, AnyFailedSignatureLeavesTheInstalledLauncherAsItWas) {
    const std::string package = update_fixture("package.bin");
    std::string changed = package;
    // Flips a single bit and keeps the length, so a size check alone could not notice it.
    changed[5] ^= 0x20;
    std::string comment = update_fixture("package.bin.minisig");
    // 13 is the length of "kestova 1.0.0", and the new text is just as long. If the fixture lacked
    // that text, find would give npos and replace would throw.
    comment.replace(comment.find("kestova 1.0.0"), 13, "kestova 6.6.6");
    struct Case {
        const char* name;
        std::string package;
        std::string signature;
        std::size_t downloads;  // none when the signature alone refuses any package
    } cases[] = {
        {"one byte changed", changed, update_fixture("package.bin.minisig"), 1},
        {"signed by another key", package, update_fixture("package.other.minisig"), 0},
        {"trusted comment changed", package, comment, 0},
        {"legacy signature", package, update_fixture("package.legacy.minisig"), 0},
    };
    fs::create_directories(installed().parent_path());
    ASSERT_TRUE(files_.write_file_synced(installed(), "the launcher before"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offer("1.0.0", c.package, c.signature);
        server_->clear_requests();
        auto driver = start();
        driver->send_line(R"({"id": 1, "cmd": "install_update"})");
        const std::string text = driver->answer(1).value("err", "");
        EXPECT_TRUE(text.starts_with(kFailedPrefix)) << text;
        EXPECT_NE(text.find("signature"), std::string::npos) << text;
        const auto events = update_events();
        // download_start is sent even in the cases where the package is never requested.
        ASSERT_EQ(event_names(events), (std::vector<std::string>{"download_start", "verify_fail"}));
        // The event's detail is the reason alone: the answer's text with the prefix cut off.
        EXPECT_EQ(events[1].json_body()["detail"], text.substr(std::string(kFailedPrefix).size()));
        EXPECT_EQ(files_.read_file(installed()).value_or(""), "the launcher before");
        EXPECT_FALSE(fs::exists(sibling()));
        EXPECT_EQ(server_->request_count(testing::kPackagePath), c.downloads);
        EXPECT_EQ(driver->finish(), 0);
    }
}

TEST_F(UpdateTest, PackageAnsweredWithAnErrorStatusIsAnInstallFailure) {
    offer_good();
    // The check itself succeeds; only the request for the package gets the 404.
    server_->script(fake::ScriptedFailure::with_status("/media/update/package.bin", 404));
    auto driver = start();
    driver->send_line(R"({"id": 1, "cmd": "install_update"})");
    const std::string text = driver->answer(1).value("err", "");
    EXPECT_TRUE(text.starts_with(kFailedPrefix)) << text;
    EXPECT_NE(text.find("404"), std::string::npos) << text;
    // A failed download counts as install_fail; verify_fail belongs to the signature cases.
    EXPECT_EQ(event_names(update_events()),
              (std::vector<std::string>{"download_start", "install_fail"}));
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_EQ(driver->finish(), 0);
}

TEST_F(UpdateTest, NothingOfferedStillRollsBackLeftJournals) {
    server_->set_update_info(std::nullopt);
    auto driver = start();
    // Planted after start-up, so only the update's own walk can take it back.
    const fs::path journals = root_ / "Kestova" / "journals";
    fs::create_directories(journals);
    // The journal has no entries and its root does not exist, so taking it back touches no game
    // files; only the journal's own removal can be seen.
    ASSERT_TRUE(
        files_.write_file_synced(journals / "left.journal",
                                 R"({"entries":[],"session_id":"left","game_id":1,"package_id":2,)"
                                 R"("main_root":"/nowhere","persistent":false})"
                                 "\n"));
    driver->send_line(R"({"id": 1, "cmd": "install_update"})");
    // The answer says that there is no new update, yet the journal must be gone by the end.
    EXPECT_EQ(driver->answer(1).value("err", ""), "بروزرسانی جدیدی موجود نیست.");
    EXPECT_TRUE(update_events().empty());
    driver->send_line(R"({"id": 2, "cmd": "client_health"})");
    EXPECT_EQ(driver->answer(2)["ok"]["activeDeployments"], 0);
    EXPECT_EQ(driver->finish(), 0);
    EXPECT_FALSE(fs::exists(journals / "left.journal"));
    // The log line may come out on either stream, so both are searched.
    EXPECT_NE((driver->out() + driver->err()).find("[update] "), std::string::npos)
        << driver->out();
}

TEST_F(UpdateTest, OneUpdateAtATime) {
    offer_good();
    // The download waits until the other one has been refused.
    fake::ScriptedFailure held =
        fake::ScriptedFailure::delayed("/media/update/package.bin", std::chrono::minutes(10));
    server_->script(held);
    auto driver = start();
    driver->send_line(R"({"id": 1, "cmd": "install_update"})");
    driver->send_line(R"({"id": 2, "cmd": "install_update"})");
    // Waits for the refusal. start() has used id 0, and lines without an id read as 0, so only an
    // answer to one of the two commands matches.
    EXPECT_FALSE(
        driver->wait_for([](const Json& line) { return line.value("id", 0) != 0; }).is_null());
    // The script is used up once the package request has arrived. Releasing waits for that, so
    // that the delay is in place when it is lifted.
    EXPECT_TRUE(testing::eventually([&] { return server_->pending_scripts() == 0; }))
        << "the download never started";
    server_->release_delays();
    EXPECT_EQ(driver->finish(), 0);
    // The one that went on never answers: it ended the process.
    std::vector<Json> answers;
    for (const Json& line : driver->lines()) {
        if (line.contains("id") && line["id"] != 0) {
            answers.push_back(line);
        }
    }
    // Either command may be the one refused, so the id is left open and only the number of answers
    // and the text are fixed.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value("err", ""),
              "بروزرسانی لانچر هم‌اکنون در جریان است.");
    EXPECT_EQ(files_.read_file(installed()).value_or(""), update_fixture(testing::kGoodPackage));
    // A single pair of events shows that the refused command reported nothing.
    EXPECT_EQ(event_names(update_events()),
              (std::vector<std::string>{"download_start", "install_ok"}));
}

TEST_F(UpdateTest, SignedPackageForAnotherMachineLeavesTheInstalledLauncherAsItWas) {
    fs::create_directories(installed().parent_path());
    ASSERT_TRUE(files_.write_file_synced(installed(), "the launcher before"));
    // Both packages carry their own signature file, so they pass verification and are turned down
    // for their machine; that is why the event is install_fail.
    for (const char* package : {"launcher-windows.exe", "launcher-aarch64"}) {
        SCOPED_TRACE(package);
        offer("1.0.0", update_fixture(package), update_fixture(std::string(package) + ".minisig"));
        server_->clear_requests();
        auto driver = start();
        driver->send_line(R"({"id": 1, "cmd": "install_update"})");
        EXPECT_EQ(driver->answer(1).value("err", ""),
                  std::string(kFailedPrefix) + kNotForThisMachine);
        const auto events = update_events();
        ASSERT_EQ(event_names(events),
                  (std::vector<std::string>{"download_start", "install_fail"}));
        EXPECT_EQ(events[1].json_body()["detail"], kNotForThisMachine);
        EXPECT_EQ(files_.read_file(installed()).value_or(""), "the launcher before");
        EXPECT_FALSE(fs::exists(sibling()));
        EXPECT_EQ(driver->finish(), 0);
    }
}

TEST_F(UpdateTest, RecordWithBothFormsInstallsTheLinuxPackage) {
    const std::string linux_package = update_fixture(testing::kGoodPackage);
    server_->set_media("/media/update/linux.bin", linux_package, "application/octet-stream");
    // The record's top level points to the Windows program, while platforms names a package for
    // each system. The linux-x86_64 entry must win over the top-level url and signature.
    offer("1.0.0", update_fixture("launcher-windows.exe"),
          update_fixture("launcher-windows.exe.minisig"), fake::MediaLength::Unannounced,
          Json{{"platforms",
                {{"windows-x86_64",
                  {{"url", server_->url() + testing::kPackagePath},
                   {"signature", base64_encode(update_fixture("launcher-windows.exe.minisig"))}}},
                 {"linux-x86_64",
                  {{"url", server_->url() + "/media/update/linux.bin"},
                   {"signature", base64_encode(update_fixture(std::string(testing::kGoodPackage) +
                                                              ".minisig"))}}}}}});
    auto driver = start();
    driver->send_line(R"({"id": 1, "cmd": "install_update"})");
    EXPECT_EQ(driver->finish(), 0) << driver->err();
    EXPECT_EQ(files_.read_file(installed()).value_or(""), linux_package);
    EXPECT_EQ(event_names(update_events()),
              (std::vector<std::string>{"download_start", "install_ok"}));
    // kPackagePath serves the Windows program here, so no request means that the choice was made
    // before any download.
    EXPECT_EQ(server_->request_count(testing::kPackagePath), 0u);
}

// The driver's input thread sits in a read of standard input while the update ends the process.
TEST_F(UpdateTest, UpdateEndsTheProcessWhileInputStaysOpen) {
    offer_good();
    auto driver = start();
    driver->send_line(R"({"id": 1, "cmd": "install_update"})");
    // Asked before finish(), so the process has to end by itself; the 60 seconds keep a driver
    // stuck in its read from hanging the test.
    EXPECT_TRUE(driver->ended_within(std::chrono::seconds(60))) << driver->err();
    EXPECT_EQ(driver->lines().back(), (Json{{"exit", 0}}));
    EXPECT_EQ(driver->finish(), 0);
    EXPECT_EQ(files_.read_file(installed()).value_or(""), update_fixture(testing::kGoodPackage));
}

}  // namespace
}  // namespace kestova
