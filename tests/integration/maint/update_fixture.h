#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake-server/fake_server.h"
#include "platform/env.h"
#include "support/driver_process.h"
#include "support/live_driver.h"
#include "util/encoding.h"

namespace kestova::testing {

namespace fs = std::filesystem;

inline const fs::path kUpdateFixtures = KESTOVA_UPDATE_FIXTURES;
// A signed program for this machine (make-packages.sh beside the fixtures made it).
inline constexpr const char* kGoodPackage = "launcher-x86_64";
inline const std::string kPackagePath = "/media/update/package.bin";

inline std::string update_fixture(const std::string& name) {
    auto text = Env().read_file(kUpdateFixtures / name);
    EXPECT_TRUE(text) << name;
    return text ? *text : std::string();
}

// A fake server offering signed packages and a driver whose updater trusts the test key.
class UpdateTest : public HeadlessDriverTest {
protected:
    void SetUp() override {
        HeadlessDriverTest::SetUp();
        fake::FakeServerOptions options;
        options.state_dir = root_ / "server";
        server_ = std::make_unique<fake::FakeServer>(options);
        server_->add_user({"user@test", "secret", {{"id", 7}, {"fullname", "Test"}}});
        ASSERT_TRUE(server_->start());
    }
    void TearDown() override {
        server_->stop();
        HeadlessDriverTest::TearDown();
    }

    std::vector<std::string> flags() const {
        return {KESTOVA_HEADLESS_BINARY,
                "--base-url",
                server_->url(),
                "--ca-file",
                server_->ca_file().string(),
                "--update-endpoint",
                server_->url() + "/api/launcher/update/check",
                "--update-pubkey",
                base64_encode(update_fixture("test.pub"))};
    }

    // `path` is the driver's PATH, where a bare program name in argv[0] is looked up.
    std::unique_ptr<LiveDriver> start(std::vector<std::string> argv = {},
                                      const std::string& path = kDriverPath) {
        if (argv.empty()) {
            argv = flags();
        }
        auto driver = std::make_unique<LiveDriver>(root_, std::move(argv),
                                                   std::vector<std::string>{"PATH=" + path});
        // The first answer means start-up is over.
        driver->send_line(R"({"id": 0, "cmd": "startup_report"})");
        EXPECT_FALSE(driver->answer(0).is_null());
        return driver;
    }

    // Offers `version` with the package at kPackagePath signed by `signature_file`.
    void offer(const std::string& version, const std::string& package,
               const std::string& signature_file,
               fake::MediaLength length = fake::MediaLength::Unannounced,
               Json extra = Json::object()) {
        server_->set_media(kPackagePath, package, "application/octet-stream", length);
        offer_release(version, signature_file, std::move(extra));
    }
    // Offers `version` at kPackagePath, whatever is served there.
    void offer_release(const std::string& version, const std::string& signature_file,
                       Json extra = Json::object()) {
        Json release = {{"version", version},
                        {"notes", "notes of " + version},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"url", server_->url() + kPackagePath},
                        {"signature", base64_encode(signature_file)}};
        release.update(extra);
        server_->set_update_info(release);
    }
    void offer_good(const std::string& version = "1.0.0",
                    fake::MediaLength length = fake::MediaLength::Unannounced) {
        offer(version, update_fixture(kGoodPackage),
              update_fixture(std::string(kGoodPackage) + ".minisig"), length);
    }

    std::vector<fake::LoggedRequest> update_events() const {
        return server_->requests_to("/api/launcher/update/event");
    }

    fs::path installed() const { return root_ / "KestovaLauncher" / "KestovaLauncher"; }
    // The hidden file a new launcher is written to before it is renamed into place.
    fs::path sibling() const { return root_ / "KestovaLauncher" / ".KestovaLauncher.tmp"; }

    std::unique_ptr<fake::FakeServer> server_;
    Env files_;
};

}  // namespace kestova::testing
