/*
 * Runs the headless driver once over a complete input and returns its exit status, output, errors
 * and parsed lines for a test to inspect. The fixture gives each test its own data root, which
 * repeated runs share, and removes it afterwards.
 */
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/live_driver.h"
#include "util/json.h"

namespace kestova {
namespace testing {

namespace fs = std::filesystem;

struct DriverRun {
    int status = -1;
    std::vector<Json> lines;  // standard output, one JSON object a line
    std::string out;
    std::string err;

    // Keys are the ids as JSON text: 1 becomes "1", while a string id keeps its quotes. If an id
    // is repeated, the first line wins.
    std::map<std::string, Json> answers_by_id() const {
        std::map<std::string, Json> answers;
        for (const Json& line : lines) {
            if (line.contains("id")) {
                answers.emplace(line["id"].dump(), line);
            }
        }
        return answers;
    }
};

class HeadlessDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; the removal clears what
        // an earlier process with the same id left behind.
        root_ = fs::temp_directory_path() /
                ("kestova-headless-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the driver over all of `input` at once, to its end.
    DriverRun run(const std::string& input,
                  std::vector<std::string> flags = {"--base-url", kClosedBaseUrl}) {
        std::vector<std::string> argv = {KESTOVA_HEADLESS_BINARY};
        argv.insert(argv.end(), flags.begin(), flags.end());
        LiveDriver driver(root_, std::move(argv));
        driver.write_input(input);
        DriverRun result;
        // Comes before out() and err(), which are complete only once the reader threads are
        // joined.
        result.status = driver.finish();
        result.out = driver.out();
        result.err = driver.err();

        // Parsed afresh from the text, so a line that is not a JSON object fails the test and a
        // last line without a newline still counts.
        std::istringstream lines(result.out);
        std::string line;
        while (std::getline(lines, line)) {
            auto parsed = parse_json(line);
            EXPECT_TRUE(parsed && parsed->is_object()) << "not a JSON object line: " << line;
            if (parsed && parsed->is_object()) {
                result.lines.push_back(*parsed);
            }
        }
        return result;
    }

    fs::path root_;
};

}  // namespace testing
}  // namespace kestova
