/*
 * Serves a package just over the size limit through the fake server, once with its length
 * announced and once without, and asks the launcher to install it each time. Both rounds must give
 * the same refusal in the error reply and in the install_fail event, and leave the installed
 * launcher's bytes alone.
 */
#include <gtest/gtest.h>

#include "update_fixture.h"

namespace kestova {
namespace {

using testing::update_fixture;
using testing::UpdateTest;
namespace fs = std::filesystem;

// 512 << 20 is 536,870,912 bytes, so this is 536,870,913: a single byte over.
constexpr std::uint64_t kPastTheLimit = (std::uint64_t{512} << 20) + 1;

// No launcher is half a gigabyte: past 512 MiB, announced or only received, the package is
// refused before it is checked or written.
TEST_F(UpdateTest, PackagePast512MiBIsNoProgramForThisMachine) {
    fs::create_directories(installed().parent_path());
    ASSERT_TRUE(files_.write_file_synced(installed(), "the launcher before"));
    const std::string refused = "بسته بروزرسانی برای این سیستم نیست.";
    for (fake::MediaLength length :
         {fake::MediaLength::Announced, fake::MediaLength::Unannounced}) {
        SCOPED_TRACE(length == fake::MediaLength::Announced ? "by Content-Length"
                                                            : "by bytes received");
        server_->set_media_of_size(testing::kPackagePath, kPastTheLimit, length);
        offer_release("1.0.0", update_fixture(std::string(testing::kGoodPackage) + ".minisig"));
        // Requests of the round before are dropped, so the count of two events below belongs to
        // this round.
        server_->clear_requests();
        auto driver = start();
        driver->send_line(R"({"id": 1, "cmd": "install_update"})");
        const std::string text = driver->answer(1, std::chrono::seconds(240)).value("err", "");
        EXPECT_TRUE(text.ends_with(": " + refused)) << text;
        const auto events = update_events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].json_body()["event"], "install_fail");
        EXPECT_EQ(events[1].json_body()["detail"], refused);
        EXPECT_EQ(files_.read_file(installed()).value_or(""), "the launcher before");
        EXPECT_FALSE(fs::exists(sibling()));
        EXPECT_EQ(driver->finish(), 0);
    }
}

}  // namespace
}  // namespace kestova
