// The launcher's CPU cost of running games and the delay from a game's last process ending to
// its play session closing.
//   play_bench [--seconds N] [--games N] [--rounds N]
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "contract/app_state.h"
#include "platform/env.h"
#include "play/game_process.h"
#include "play/game_start.h"
#include "play/play_session.h"
#include "runtime/runtime.h"

namespace fs = std::filesystem;
using namespace kestova;
using Clock = std::chrono::steady_clock;

namespace {

// utime + stime of this process, in milliseconds.
double cpu_ms() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The name field may itself hold spaces and brackets, so the split into fields starts after
    // the last ')' in the text.
    auto close = text.rfind(')');
    std::vector<std::string> fields;
    std::string field;
    // The loop runs one step past the end of the text to push the last field, which no space
    // follows.
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(text[i]);
        }
    }
    // Fields after the name start at state (3rd in the file): utime is 14th, stime 15th.
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Milliseconds of CPU used per second of waiting. This thread sleeps, so the figure is the work of
// the process's other threads; the games are processes of their own and are not counted. At 100
// ticks per second, one tick over 10 s is 1 ms/s, so short runs give coarse figures.
double cpu_over(int seconds) {
    const double before = cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return (cpu_ms() - before) / seconds;
}

fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
    fs::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::vector<GameLaunch> start_games(Env& env, const std::shared_ptr<AppState>& state,
                                    const fs::path& exe, int count, std::int64_t first_id) {
    std::vector<GameLaunch> launches;
    GameStarter starter(std::make_shared<const PlayClock>(), std::make_shared<PlaytimeFolder>(env),
                        JobBackend::Auto, platform::system_elevation());
    for (int i = 0; i < count; ++i) {
        GameLaunch launch = new_game_launch(exe, exe.parent_path());
        if (auto started = starter.start(first_id + i, launch, state); !started) {
            std::fprintf(stderr, "start failed: %s\n", started.error().user_text().c_str());
            std::exit(1);
        }
        launches.push_back(launch);
    }
    return launches;
}

// The games are told to end before the first wait, so they shut down side by side rather than one
// after another.
void stop_games(std::vector<GameLaunch>& launches) {
    for (GameLaunch& launch : launches) {
        std::shared_ptr<GameProcess> process;
        {
            // The pointer is copied under the lock and used after its release: the copy keeps the
            // object alive while the lock stays free during the ending.
            std::lock_guard lock(launch.process->mutex);
            process = launch.process->value;
        }
        if (process)
            end_game_process(*process);
    }
    for (GameLaunch& launch : launches) {
        while (launch.running->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    launches.clear();
}

int pidfd_of(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Milliseconds from the end of `last_pid` to the game's session closing.
double close_delay(GameLaunch& launch, int last_pid) {
    int fd = pidfd_of(last_pid);
    // A pidfd turns readable when its process ends, even one that is not a child of this program,
    // so poll wakes at the end itself rather than at a checking interval.
    pollfd watch{fd, POLLIN, 0};
    ::poll(&watch, 1, -1);
    const auto ended = Clock::now();
    ::close(fd);
    for (;;) {
        bool empty;
        {
            std::lock_guard lock(launch.play->mutex);
            empty = launch.play->value == nullptr;
        }
        // Closing counts as done when the session slot is empty and the running flag is cleared.
        // Looking every 200 microseconds adds roughly 0.2 ms to the delay.
        if (empty && !launch.running->load())
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - ended).count();
}

int read_pid(const fs::path& file) {
    // The shell creates the file before it writes the number, so a missing or empty file only
    // means another try, for about 500 * 10 ms = 5 s; after that the result is 0.
    for (int tries = 0; tries < 500; ++tries) {
        std::ifstream in(file);
        int pid = 0;
        if (in >> pid)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10, games = 16, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (flag == "--seconds")
            seconds = value;
        else if (flag == "--games")
            games = value;
        else if (flag == "--rounds")
            rounds = value;
    }
    char pattern[] = "/tmp/kestova-play-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    Env data_env(root);
    runtime::start();
    auto state = std::make_shared<AppState>();  // no server client: uploads are skipped

    const fs::path game = script(root, "game.sh", "exec sleep 100000\n");
    // Taken after runtime::start, so the runtime's own background work is part of the idle figure
    // and drops out of the per-game ones.
    const double idle = cpu_over(seconds);
    auto one = start_games(data_env, state, game, 1, 1);
    const double with_one = cpu_over(seconds);
    stop_games(one);
    auto many = start_games(data_env, state, game, games, 100);
    const double with_many = cpu_over(seconds);
    stop_games(many);
    std::printf("launcher CPU over %d s: idle %.3f ms/s, 1 game %.3f ms/s, %d games %.3f ms/s\n",
                seconds, idle, with_one, games, with_many);
    // For example, 0.5 ms/s idle and 2.1 ms/s with 16 games give (2.1 - 0.5) / 16 = 0.1 ms/s per
    // game.
    std::printf("per running game above idle: 1 game %.3f ms/s, %d games %.3f ms/s\n",
                with_one - idle, games, (with_many - idle) / games);

    // exec keeps the shell's pid, so the number in main.pid is that of the sleep, the last process
    // of this game.
    const fs::path quick = script(root, "quick.sh", "echo $$ > main.pid\nexec sleep 1\n");
    // Here the script exits at once and its background sleep outlives it; $! is the pid of that
    // child, the last process to end.
    const fs::path leftover =
        script(root, "leftover.sh", "sleep 1.5 &\necho $! > child.pid\nexit 0\n");
    double worst_main = 0, worst_child = 0, sum_main = 0, sum_child = 0;
    for (int round = 0; round < rounds; ++round) {
        // A pid file left from the round before would hand read_pid a process that is already
        // gone.
        fs::remove(root / "main.pid");
        fs::remove(root / "child.pid");
        auto a = start_games(data_env, state, quick, 1, 1000 + round);
        const double main_delay = close_delay(a[0], read_pid(root / "main.pid"));
        auto b = start_games(data_env, state, leftover, 1, 2000 + round);
        const double child_delay = close_delay(b[0], read_pid(root / "child.pid"));
        worst_main = std::max(worst_main, main_delay);
        worst_child = std::max(worst_child, child_delay);
        sum_main += main_delay;
        sum_child += child_delay;
    }
    std::printf(
        "session close after the last process ended (%d rounds): main process "
        "mean %.1f ms, worst %.1f ms; leftover child mean %.1f ms, worst %.1f ms\n",
        rounds, sum_main / rounds, worst_main, sum_child / rounds, worst_child);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    // _exit runs no destructors and flushes no stdio buffers, so the results are flushed here
    // first.
    std::fflush(stdout);
    _exit(0);
}
