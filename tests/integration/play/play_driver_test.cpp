#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "support/driver_spawn.h"
#include "support/eventually.h"
#include "support/file_tree.h"
#include "support/temp_folder.h"
#include "util/json.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::put;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kGame = 61;
constexpr const char* kPlaytime = "/api/launcher/playtime";
constexpr const char* kRunningText = "این بازی هم‌اکنون در حال اجراست.";
constexpr const char* kBusyText = "عملیات دیگری روی این بازی در جریان است.";

bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::vector<int> pids_in(const fs::path& file) {
    std::ifstream in(file);
    std::vector<int> pids;
    for (int pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

// The play records in the data folder, history.bin aside.
std::vector<fs::path> play_records(const fs::path& root) {
    std::vector<fs::path> records;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root / "Kestova" / "playtime", ignored))
        if (entry.path().extension() == ".bin" && entry.path().filename() != "history.bin")
            records.push_back(entry.path());
    return records;
}

// Game seconds at this clock rate in `real` time.
double game_seconds(double rate, Clock::duration real) {
    return rate * std::chrono::duration<double>(real).count();
}

// The driver with its output read as it comes: commands may overlap.
class LiveDriver {
public:
    LiveDriver(const fs::path& root, std::vector<std::string> flags) {
        flags.insert(flags.begin(), KESTOVA_HEADLESS_BINARY);
        argv = flags;
        auto child = testing::spawn_driver(root, flags);
        pid = child.pid;
        in_ = child.stdin_fd;
        out_reader_ = std::thread([this, fd = child.stdout_fd] { read_lines(fd, false); });
        err_reader_ = std::thread([this, fd = child.stderr_fd] { read_lines(fd, true); });
    }
    ~LiveDriver() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            finish();
        }
    }

    int send(const std::string& cmd, Json args = Json::object()) {
        std::lock_guard lock(mutex_);
        const int id = ++next_id_;
        write_line(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
        return id;
    }
    void close_request() {
        std::lock_guard lock(mutex_);
        write_line(Json{{"id", ++next_id_}, {"close", true}});
    }
    Json answer(int id, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        Json found;
        changed_.wait_for(lock, limit, [&] {
            for (const Json& line : lines_) {
                if (line.is_object() && line.value("id", -1) == id) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    Json call(const std::string& cmd, Json args = Json::object()) {
        return answer(send(cmd, std::move(args)));
    }
    bool wait_for_line(const std::function<bool(const Json&)>& match,
                       std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return std::any_of(lines_.begin(), lines_.end(), match); });
    }
    bool wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return err_.find(text) != std::string::npos; });
    }
    std::string out() {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string err() {
        std::lock_guard lock(mutex_);
        return err_;
    }
    std::vector<Json> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int finish() {
        if (pid <= 0)
            return status_;
        ::close(in_);
        int status = 0;
        ::waitpid(pid, &status, 0);
        out_reader_.join();
        err_reader_.join();
        pid = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    pid_t pid = -1;
    std::vector<std::string> argv;

private:
    void write_line(const Json& line) {
        std::string text = line.dump() + "\n";
        (void)!::write(in_, text.data(), text.size());
    }
    void read_lines(int fd, bool is_err) {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            std::lock_guard lock(mutex_);
            (is_err ? err_ : out_).append(buffer, static_cast<std::size_t>(n));
            if (!is_err) {
                pending.append(buffer, static_cast<std::size_t>(n));
                for (auto end = pending.find('\n'); end != std::string::npos;
                     end = pending.find('\n')) {
                    if (auto parsed = parse_json(pending.substr(0, end)))
                        lines_.push_back(*parsed);
                    pending.erase(0, end + 1);
                }
            }
            changed_.notify_all();
        }
        ::close(fd);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> lines_;
    std::string out_, err_;
    int in_ = -1;
    int next_id_ = 0;
    int status_ = -1;
    std::thread out_reader_, err_reader_;
};

class PlayThroughDriver : public ::testing::Test {
protected:
    void SetUp() override {
        fake::FakeServerOptions options;
        options.state_dir = root_.path() / "server";
        server_ = std::make_unique<fake::FakeServer>(options);
        server_->add_user({"u@kestova.test", "secret", {{"id", 1}}});
        ASSERT_TRUE(server_->start());
        game_ = root_.path() / "games" / "Game";
        stand_in("exit 0\n");
        server_->set_install_config(kGame, fake::ready_install_config(game_, "Game.exe"));
        fake::PackageSpec package_spec;
        package_spec.package_id = 9100;
        for (int i = 0; i < 12; ++i)
            package_spec.files.push_back({"main", "Data\\part" + std::to_string(i) + ".txt", "x"});
        fake::publish_package(*server_, kGame, package_spec);
        auto installer = driver();
        auto installed = installer->call("install_patch", {{"gameId", kGame}});
        ASSERT_TRUE(installed.contains("ok")) << installed.dump();
        ASSERT_EQ(installer->finish(), 0);
    }
    void TearDown() override {
        for (int pid : pids_in(game_ / "pids"))
            ::kill(pid, SIGKILL);
        server_->stop();
    }

    // The game's executable: a shell script that logs every pid it starts into "pids".
    void stand_in(const std::string& body) {
        put(game_ / "Game.exe", "#!/bin/sh\necho $$ >> pids\n" + body);
        ::chmod((game_ / "Game.exe").c_str(), 0755);
    }

    std::unique_ptr<LiveDriver> driver(std::vector<std::string> extra = {}) {
        std::vector<std::string> flags = {"--base-url", server_->url(), "--ca-file",
                                          server_->ca_file().string()};
        flags.insert(flags.end(), extra.begin(), extra.end());
        auto made = std::make_unique<LiveDriver>(root_.path(), flags);
        auto login =
            made->call("auth_login", {{"email", "u@kestova.test"}, {"password", "secret"}});
        EXPECT_TRUE(login.contains("ok")) << login.dump();
        return made;
    }

    Json play(LiveDriver& launcher) {
        return launcher.call("prepare_and_play", {{"gameId", kGame}});
    }

    // The diagnostics lines of this run.
    std::string diagnostics(LiveDriver& launcher) {
        std::string lines;
        const Json listed = launcher.call("diagnostics");
        for (const Json& line : listed["ok"])
            lines += line.get<std::string>() + "\n";
        return lines;
    }

    testing::TempFolder root_;
    std::unique_ptr<fake::FakeServer> server_;
    fs::path game_;
};

TEST_F(PlayThroughDriver, RunningGameRefusesPlayAndRestartThenUploadsItsTime) {
    stand_in("sleep 300 & echo $! >> pids\nexit 0\n");
    auto launcher = driver({"--clock-rate", "10"});
    const auto asked = Clock::now();
    auto started = play(*launcher);
    const auto answered = Clock::now();
    ASSERT_TRUE(started.contains("ok") && started["ok"].is_null()) << started.dump();
    EXPECT_EQ(play(*launcher)["err"], kRunningText);
    std::vector<std::string> stages;
    for (const Json& line : launcher->lines()) {
        if (line.value("event", "") == "launch-progress")
            stages.push_back(line["payload"]["stage"]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"launch", "running"})) << "none when refused";
    EXPECT_EQ(
        launcher->call("restart_launcher")["err"],
        "در حین اجرای بازی نمی‌توان لانچر را ری‌استارت "
        "کرد.");
    ASSERT_TRUE(eventually([&] {
        auto pids = pids_in(game_ / "pids");
        return pids.size() == 2 && !alive(pids[0]);
    })) << "the main process ends, its child runs on";
    EXPECT_EQ(play(*launcher)["err"], kRunningText) << "the child still runs";

    // The child plays on for 4 s, 40 s of the game's clock, then ends.
    std::this_thread::sleep_until(answered + 4s);
    const auto ended = Clock::now();
    ::kill(pids_in(game_ / "pids")[1], SIGKILL);
    ASSERT_TRUE(server_->wait_for_requests(kPlaytime, 1, 60s));
    const auto uploaded = Clock::now();
    auto sent = server_->requests_to(kPlaytime);
    ASSERT_EQ(sent.size(), 1u);
    auto item = parse_json(sent[0].body)->at("sessions").at(0);
    // Whole seconds at both ends: one either way.
    EXPECT_GE(item["seconds"].get<int>(), game_seconds(10, ended - answered) - 1);
    EXPECT_LE(item["seconds"].get<int>(), game_seconds(10, uploaded - asked) + 1);
    EXPECT_LT(sent[0].body.find("\"endedAt\""), sent[0].body.find("\"gameId\""));
    EXPECT_LT(sent[0].body.find("\"gameId\""), sent[0].body.find("\"seconds\""));
    EXPECT_LT(sent[0].body.find("\"seconds\""), sent[0].body.find("\"sessionId\""));

    auto history = launcher->call("playtime_history", {{"gameId", kGame}});
    ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
    EXPECT_EQ(history["ok"][0]["session_id"], item["sessionId"]);
    EXPECT_EQ(play(*launcher)["ok"], nullptr) << "Play again once the child has ended";
    EXPECT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 4; }));
}

TEST_F(PlayThroughDriver, WithoutAJobTheSessionEndsWithTheMainProcess) {
    stand_in("sleep 300 & echo $! >> pids\nexit 0\n");
    auto launcher = driver({"--job-backend", "none", "--clock-rate", "10"});
    EXPECT_EQ(play(*launcher)["ok"], nullptr);
    EXPECT_TRUE(launcher->wait_for_err(
        "[launch] CreateJobObject failed (code 95) — process-tree tracking is off", 60s));
    ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 2; }));
    EXPECT_TRUE(eventually([&] { return play(*launcher).contains("ok"); }));
    EXPECT_TRUE(alive(pids_in(game_ / "pids")[1])) << "accepted while the child still runs";
    // A session's record goes when it ends: uploaded first, or dropped.
    EXPECT_TRUE(eventually(
        [&] { return pids_in(game_ / "pids").size() == 4 && play_records(root_.path()).empty(); }));
    EXPECT_EQ(server_->request_count(kPlaytime), 0u) << "a session under 30 seconds is dropped";
}

TEST_F(PlayThroughDriver, TwentyPlaysAtOnceStartOneGame) {
    stand_in("exec sleep 30\n");
    auto launcher = driver();
    std::vector<int> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back(launcher->send("prepare_and_play", {{"gameId", kGame}}));
    int started = 0;
    for (int id : ids) {
        Json answer = launcher->answer(id);
        if (answer.contains("ok") && answer["ok"].is_null()) {
            ++started;
            continue;
        }
        EXPECT_TRUE(answer["err"] == kRunningText || answer["err"] == kBusyText) << answer.dump();
    }
    EXPECT_EQ(started, 1);
    // Every refusal has answered: the one started game is the only one that can write.
    EXPECT_TRUE(eventually([&] { return !pids_in(game_ / "pids").empty(); }));
    EXPECT_EQ(pids_in(game_ / "pids").size(), 1u);
}

TEST_F(PlayThroughDriver, QuarterOfThePatchFilesDecidesTheStart) {
    stand_in("exit 0\n");
    for (int i = 0; i < 9; ++i)
        fs::remove(game_ / "Data" / ("part" + std::to_string(i) + ".txt"));
    auto launcher = driver();
    EXPECT_EQ(play(*launcher)["ok"], nullptr) << "3 of 12 present still starts";
    launcher->finish();

    fs::remove(game_ / "Data" / "part9.txt");
    auto again = driver();
    EXPECT_EQ(
        play(*again)["err"],
        "فایل‌های فارسی‌ساز روی بازی پیدا نشدند (احتمالاً بازی دوباره نصب "
        "یا "
        "بررسی "
        "شده). "
        "لطفاً از بخش «نصب فارسی‌ساز» دوباره نصبش کنید.");
    const std::string lines = diagnostics(*again);
    EXPECT_NE(lines.find("restore_failed — installed translation is mostly missing from the game "
                         "folder {\"gameId\":61,\"present\":2,\"total\":12}"),
              std::string::npos)
        << lines;
    EXPECT_EQ(again->call("installed_patches")["ok"].size(), 0u);
}

// Child, setsid grandchild (cgroup only: it leaves the process group) and a detached sleep all
// end with a close request.
class CloseEndsTheTree : public PlayThroughDriver,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(CloseEndsTheTree, OnEitherJobPath) {
    const bool cgroup = GetParam() == "cgroup";
    stand_in(std::string("sleep 300 & echo $! >> pids\n") +
             (cgroup ? "setsid sleep 300 & echo $! >> pids\n" : "") +
             "(sleep 300 & echo $! >> pids)\nexec sleep 300\n");
    auto launcher = driver({"--job-backend", GetParam()});
    auto started = play(*launcher);
    if (cgroup && started.value("err", "").find("os error") != std::string::npos)
        GTEST_SKIP() << "no writable cgroup2 mount: " << started.dump();
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    const std::size_t expected = cgroup ? 4 : 3;
    ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == expected; }));
    launcher->close_request();
    // Long before the 300 s sleeps would have ended by themselves.
    ASSERT_TRUE(launcher->wait_for_line([](const Json& l) { return l.contains("exit"); }, 60s));
    EXPECT_EQ(launcher->finish(), 0);
    EXPECT_TRUE(eventually([&] {
        for (int pid : pids_in(game_ / "pids"))
            if (alive(pid))
                return false;
        return true;
    }));
}

INSTANTIATE_TEST_SUITE_P(Backends, CloseEndsTheTree, ::testing::Values("cgroup", "pgroup"));

TEST_F(PlayThroughDriver, RestartAfterTheGameEndedExecsWithOwnArguments) {
    stand_in("exit 0\n");
    auto launcher = driver();
    EXPECT_EQ(play(*launcher)["ok"], nullptr);
    const std::size_t uploads = server_->request_count("/api/launcher/client-event");
    // Refused while the game runs; once it has ended the launcher restarts and says "exit".
    const auto exited = [](const Json& l) { return l.contains("exit"); };
    ASSERT_TRUE(eventually([&] {
        const int id = launcher->send("restart_launcher");
        const auto answered_or_exited = [&](const Json& l) {
            return exited(l) || (l.value("id", -1) == id && l.contains("err"));
        };
        return launcher->wait_for_line(answered_or_exited, 60s) &&
               launcher->wait_for_line(exited, 0ms);
    }));
    Json exec;
    for (const Json& line : launcher->lines())
        if (line.contains("exec"))
            exec = line;
    EXPECT_EQ(exec["exec"]["argv"], Json(launcher->argv));
    EXPECT_EQ(launcher->finish(), 0);
    EXPECT_EQ(server_->request_count("/api/launcher/client-event"), uploads)
        << "no diagnostics upload on the way out";
}

TEST_F(PlayThroughDriver, ElevationDeclinedFailedAndGranted) {
    stand_in("exec sleep 30\n");
    {
        auto launcher = driver({"--fake-elevation", "declined"});
        auto answer = play(*launcher);
        EXPECT_NE(answer.value("err", "").find("UAC"), std::string::npos) << answer.dump();
        EXPECT_NE(diagnostics(*launcher).find("launch_failed — " + answer.value("err", "")),
                  std::string::npos);
        EXPECT_EQ(launcher->call("client_health")["ok"]["activeDeployments"], 0);
        EXPECT_TRUE(launcher->wait_for_err("requires elevation — retrying through the shell", 60s));
    }
    {
        auto launcher = driver({"--fake-elevation", "failed:5"});
        EXPECT_NE(play(*launcher).value("err", "").find("(کد 5)"), std::string::npos);
    }
    auto launcher = driver({"--fake-elevation", "ok"});
    EXPECT_EQ(play(*launcher)["ok"], nullptr);
    ASSERT_TRUE(eventually([&] { return pids_in(game_ / "pids").size() == 1; }));
    EXPECT_NE(launcher->out().find("[launch] pid " + std::to_string(pids_in(game_ / "pids")[0]) +
                                   " started elevated"),
              std::string::npos);
    EXPECT_EQ(launcher->call("client_health")["ok"]["activeDeployments"], 1);
}

TEST_F(PlayThroughDriver, LeftoverProcessesEndTheSessionAfterTwelveHours) {
    stand_in("sleep 300 & echo $! >> pids\nexit 0\n");
    auto launcher = driver({"--clock-rate", "100000"});
    EXPECT_EQ(play(*launcher)["ok"], nullptr);
    EXPECT_TRUE(launcher->wait_for_err(
        "[launch] processes are still running 12 hours after the game was started; ending the "
        "session anyway",
        60s));
    EXPECT_TRUE(eventually([&] { return play(*launcher).contains("ok"); }));
}

TEST_F(PlayThroughDriver, ASessionCutOffByACrashIsClosedAndSentByTheNextFlush) {
    stand_in("exec sleep 300\n");
    Clock::time_point asked, crashed;
    {
        auto launcher = driver({"--clock-rate", "60"});
        asked = Clock::now();
        EXPECT_EQ(play(*launcher)["ok"], nullptr);
        const auto answered = fs::file_time_type::clock::now();
        // A heartbeat rewrites the record each second (60 s of the game's clock); the launcher
        // crashes once one has been written 4 s after the start.
        ASSERT_TRUE(eventually([&] {
            auto records = play_records(root_.path());
            std::error_code ignored;
            return records.size() == 1 && fs::last_write_time(records[0], ignored) >= answered + 4s;
        }));
        crashed = Clock::now();
        ::kill(launcher->pid, SIGKILL);
        for (int pid : pids_in(game_ / "pids"))
            ::kill(pid, SIGKILL);
        launcher->finish();
    }
    EXPECT_EQ(server_->request_count(kPlaytime), 0u);
    auto next = driver({"--clock-offset", "3600"});
    EXPECT_EQ(next->call("playtime_flush")["ok"], 1);
    auto sent = server_->requests_to(kPlaytime);
    ASSERT_EQ(sent.size(), 1u);
    auto seconds = parse_json(sent[0].body)->at("sessions").at(0)["seconds"].get<int>();
    // Closed at its last heartbeat: 240 s or more, less the time that heartbeat took to write.
    EXPECT_GE(seconds, 180);
    EXPECT_LE(seconds, game_seconds(60, crashed - asked) + 1);
}

}  // namespace
}  // namespace kestova
