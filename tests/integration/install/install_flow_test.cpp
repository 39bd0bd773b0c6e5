/*
 * Calls the install and uninstall functions inside the test process and checks the game files, the
 * install record, the registry, the progress events and the requests the fake server received. A
 * test publishes a package, or changes the server's configuration, before it calls the fixture's
 * install(). Both helpers work on one data folder and one AppState, so a second call meets the
 * downloads, cached manifest and records of the first. Failure tests take a snapshot of the game
 * beforehand and expect the same one afterwards. Two tests run the install on its own thread, to
 * look at the disk while a blob is still coming.
 */
#include "install/install_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "api/api_client.h"
#include "base/data_root.h"
#include "base/event_sink.h"
#include "contract/app_state.h"
#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "install/game_guard.h"
#include "install/install_record.h"
#include "install/manifest.h"
#include "install/registry.h"
#include "install/uninstall.h"
#include "platform/env.h"
#include "support/eventually.h"
#include "support/fake_server_client.h"
#include "support/file_tree.h"
#include "support/scoped_tmpfs.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::snapshot;
using namespace std::chrono_literals;
using testing::TempDataRoot;
using testing::TempFolder;

constexpr std::int64_t kGame = 77;
// Also written out as "blob/7001/" and "pkg-7001" in the paths below, which have to change with
// it.
constexpr std::int64_t kPackage = 7001;

// A zombie waiting for its reaper counts as ended.
bool process_alive(int pid) {
    auto stat = Env().read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    // The process name stands in parentheses and may itself hold spaces or a ")", so the last one
    // is looked for. In "12 (a) b) Z 1" the state letter is two characters after it.
    auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// One launch-progress event as the page would get it. The tests use `current` and `total` as
// counts of files, and the two byte fields for the download stage.
struct Progress {
    std::string stage;
    std::string message;
    std::uint64_t current, total, bytes_done, bytes_total;
};

// A signed-in client, a small game and a recorder for progress events, with settings that run
// install scripts through sh. Tests may change `settings_` or the server's configuration before
// they call install().
class InstallFlow : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testing::start_fake_server(certs_.path());
        ASSERT_TRUE(server_);
        state_ = std::make_shared<AppState>();
        state_->api = testing::fake_server_client(home_.env(), *server_, testing::Session::SignedIn,
                                                  {}, state_->diagnostics);
        ASSERT_TRUE(state_->api);

        game_ = games_.path() / "Game";
        put(game_ / "Game.exe", "MZ game");
        // A second executable beside the game's own. The copy test expects the listing to name
        // Game.exe and not this one.
        put(game_ / "unins000.exe", "MZ uninstaller");
        put(game_ / "data" / "file.pak", "original pak");
        put(game_ / "readme.txt", "original readme");
        server_->set_install_config(kGame, fake::ready_install_config(game_));

        // The sink runs on whichever thread reports progress, and two tests install on a thread of
        // their own. The same mutex therefore guards this write and the reads of `events_`.
        state_->diagnostics->events.set_sink(
            [this](std::string_view name, const OrderedJson& payload) {
                if (name != "launch-progress")
                    return;
                std::lock_guard lock(events_mutex_);
                events_.push_back({payload["stage"], payload["message"], payload["current"],
                                   payload["total"], payload["bytesDone"], payload["bytesTotal"]});
            });

        interpreter_ = tools_.path() / "cmd-stand-in";
        // Ends with 90 unless the first two arguments are /d and /c, then runs the third as a
        // shell script. A change in how the command line is built thus shows up as a failed
        // script.
        put(interpreter_,
            "#!/bin/sh\n[ \"$1\" = /d ] && [ \"$2\" = /c ] || exit 90\nexec sh \"$3\"\n");
        ::chmod(interpreter_.c_str(), 0755);
        settings_.script.interpreter = {interpreter_.string()};
        settings_.script.paths = ScriptPaths::Native;
        settings_.script.time_limit = 20s;
    }

    // The sink holds a pointer to this fixture, so it is taken out before the fixture's members
    // are destroyed.
    void TearDown() override { state_->diagnostics->events.set_sink({}); }

    fake::PackageSpec copy_package() {
        fake::PackageSpec package_spec;
        package_spec.package_id = kPackage;
        package_spec.version = "2.1";
        // Three entries but two blobs. The first replaces data/file.pak through a different case
        // and a backslash; the other two are new files with the same content, which gives them the
        // same digest.
        package_spec.files = {{"main", "Data\\File.pak", "translated pak", "none", true},
                              {"main", "Localization/fa.txt", "متن فارسی"},
                              {"main", "Localization\\fa-copy.txt", "متن فارسی"}};
        return package_spec;
    }

    // The command's answer: its value, or the text the page reads.
    Result<Json, std::string> install() { return install(kGame); }
    // Turns a typed error into the sentence the user reads, so the tests can compare the exact
    // wording.
    Result<Json, std::string> install(std::int64_t game) {
        auto answer = run_patch_install(home_.env(), state_, game, settings_);
        if (!answer)
            return fail(patch_install_error_text(answer.error()));
        return std::move(answer).value();
    }
    Result<Json, std::string> uninstall(std::int64_t game = kGame) {
        auto answer = uninstall_patch(home_.env(), state_, game);
        if (!answer)
            return fail(uninstall_error_text(answer.error()));
        return std::move(answer).value();
    }

    // Folds repeated reports of a stage into one: manifest, download, download, deploy becomes
    // manifest, download, deploy.
    std::vector<std::string> stages() {
        std::lock_guard lock(events_mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (out.empty() || out.back() != e.stage)
                out.push_back(e.stage);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the folders declared here go after the server and
    // the state that work in them.
    TempDataRoot home_;
    TempFolder certs_, games_, tools_;
    std::unique_ptr<fake::FakeServer> server_;
    std::shared_ptr<AppState> state_;
    fs::path game_, interpreter_;
    InstallSettings settings_;
    std::mutex events_mutex_;
    std::vector<Progress> events_;
};

TEST_F(InstallFlow, CopyPackageReplacesByTheCaseRuleAndUninstallPutsEverythingBack) {
    auto before = snapshot(game_);
    fake::publish_package(*server_, kGame, copy_package());

    auto answer = install();
    ASSERT_TRUE(answer.ok()) << answer.error();
    // `files` counts the entries of the package, not its blobs: three, although only two were
    // downloaded.
    EXPECT_EQ(
        *answer,
        (Json{{"files", 3}, {"installed", true}, {"packageId", kPackage}, {"version", "2.1"}}));
    EXPECT_EQ(*home_.env().read_file(game_ / "data/file.pak"), "translated pak");
    EXPECT_FALSE(fs::exists(game_ / "Data"));
    EXPECT_EQ(*home_.env().read_file(game_ / "Localization/fa.txt"), "متن فارسی");
    // The blob two entries share was fetched once.
    EXPECT_EQ(
        server_->request_count("/api/launcher/patch/blob/7001/" + fake::sha256_hex("متن فارسی")),
        1u);

    auto record = load_install_record(home_.env(), kGame);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(install_record_complete(home_.env(), kGame));
    bool backed_up = false;
    for (const auto& entry : record->entries) {
        // Looks for the entry by the path as it is on disk, not as the manifest spells it, and
        // reads the backup itself. An entry that only names a backup would not be enough.
        if (entry.target_path == game_ / "data/file.pak" && entry.backup_path)
            backed_up = *home_.env().read_file(*entry.backup_path) == "original pak";
    }
    EXPECT_TRUE(backed_up);

    auto listed = list_installed_patches(home_.env());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].exe, game_ / "Game.exe");
    EXPECT_EQ(listed[0].install_mode, "copy");
    EXPECT_EQ(listed[0].file_count, 3u);
    auto status = patch_status_json(home_.env(), kGame);
    EXPECT_EQ(status["installed"], true);
    EXPECT_EQ(status["packageId"], kPackage);
    EXPECT_EQ(status["fileCount"], 3);
    EXPECT_EQ(status["missing"], false);

    EXPECT_EQ(stages(), (std::vector<std::string>{"manifest", "download", "deploy", "installed"}));
    {
        std::lock_guard lock(events_mutex_);
        // The highest value counts, so an event recorded out of order cannot lower the result.
        std::uint64_t bytes_total = 0, bytes_done = 0;
        for (const auto& e : events_) {
            if (e.stage == "download") {
                bytes_total = e.bytes_total;
                bytes_done = std::max(bytes_done, e.bytes_done);
            }
        }
        // The shared blob is counted once: 14 bytes and 17 bytes of UTF-8 make 31, where counting
        // by entry would give 48.
        EXPECT_EQ(bytes_total,
                  std::string("translated pak").size() + std::string("متن فارسی").size());
        EXPECT_EQ(bytes_done, bytes_total);
        EXPECT_EQ(events_.back().current, 3u);
        EXPECT_EQ(events_.back().total, 3u);
    }
    ASSERT_EQ(server_->installed_reports().size(), 1u);

    auto removed = uninstall();
    ASSERT_TRUE(removed.ok()) << removed.error();
    // Only data/file.pak had an original. The two Localization files are removed and do not count
    // as restored.
    EXPECT_EQ(*removed, (Json{{"removed", true}, {"restored", 1}}));
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_TRUE(list_installed_patches(home_.env()).empty());
    EXPECT_FALSE(load_install_record(home_.env(), kGame).has_value());

    // The first uninstall deleted the record, so a second one must say that nothing is installed
    // and must not report success.
    auto again = uninstall();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "فارسی‌سازی برای این بازی نصب نیست.");
}

TEST_F(InstallFlow, ReinstallRemovesThePreviousVersionFirst) {
    auto before = snapshot(game_);
    fake::publish_package(*server_, kGame, copy_package());
    ASSERT_TRUE(install().ok());
    auto package_spec = copy_package();
    package_spec.version = "2.2";
    // The new version leaves out both Localization files. They can only disappear if the old
    // version is uninstalled before the new one is placed.
    package_spec.files = {{"main", "Data\\File.pak", "second pak"}};
    fake::publish_package(*server_, kGame, package_spec);
    auto answer = install();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_FALSE(fs::exists(game_ / "Localization/fa.txt"));
    EXPECT_EQ(*home_.env().read_file(game_ / "data/file.pak"), "second pak");
    ASSERT_TRUE(uninstall().ok());
    // Shows that the second install backed up the original pak and not the first translation,
    // which would come back here otherwise.
    EXPECT_EQ(snapshot(game_), before);
}

TEST_F(InstallFlow, FailuresLeaveTheGameFolderByteForByte) {
    auto before = snapshot(game_);
    // `change` publishes the package itself, so a case can damage the manifest, the server or the
    // package in its own way. An empty `answer_prefix` accepts any error text.
    struct Case {
        const char* what;
        std::function<void(fake::PackageSpec&)> change;
        std::string answer_prefix;
    };
    std::vector<Case> cases = {
        {"a blob the server cannot find",
         [&](fake::PackageSpec& package_spec) {
             fake::publish_package(*server_, kGame, package_spec);
             server_->script(fake::ScriptedFailure::with_status(
                 "/api/launcher/patch/blob/7001/" + fake::sha256_hex("متن فارسی"), 404));
         },
         ""},
        {"content whose digest does not match",
         [&](fake::PackageSpec& package_spec) {
             auto manifest = fake::package_manifest(package_spec);
             // The blobs are added under their true names and the manifest alone is altered. The
             // downloads therefore succeed, and the failure comes from checking the second file's
             // content against a digest of 64 'a's.
             for (auto& [name, bytes] : fake::package_blobs(package_spec))
                 server_->add_blob(kPackage, name, bytes);
             manifest["files"][1]["sha256Plain"] = std::string(64, 'a');
             server_->set_manifest(kGame, manifest);
         },
         "نصب فارسی‌ساز ناموفق بود: content hash mismatch for "},
        {"a mod name that is not safe",
         [&](fake::PackageSpec& package_spec) {
             // The mod folder has to exist, or the install would already be refused for that and
             // never get as far as the name "-bad".
             fs::create_directories(games_.path() / "mods");
             server_->set_install_config(
                 kGame, fake::ready_install_config(game_, std::nullopt, games_.path() / "mods"));
             package_spec.mod_activation =
                 Json{{"kind", "paradox"}, {"name", "-bad"}, {"displayName", "x"}};
             fake::publish_package(*server_, kGame, package_spec);
         },
         "فعال‌سازی ماد ناموفق بود: unsafe destination path: mod name: -bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto package_spec = copy_package();
        c.change(package_spec);
        auto answer = install();
        ASSERT_FALSE(answer.ok());
        // rfind with position 0 only tries the start of the text, so this asks whether the answer
        // begins with the prefix.
        EXPECT_EQ(answer.error().rfind(c.answer_prefix, 0), 0u) << answer.error();
        EXPECT_EQ(snapshot(game_), before);
        EXPECT_FALSE(load_install_record(home_.env(), kGame).has_value());
        EXPECT_TRUE(list_installed_patches(home_.env()).empty());
        // All the cases use one server, and a scripted reply that was left over would spoil the
        // next case.
        server_->clear_scripts();
    }
}

// A full or read-only disk is named in Persian before the system's words, and a store that
// cannot keep a sound download says so instead of calling the download invalid.
TEST_F(InstallFlow, DiskFailuresNameTheirCauseInPersian) {
    enum class Disk { Game, Store };
    struct Case {
        const char* what;
        Disk disk;
        bool read_only;
        std::string answer_prefix;
    } cases[] = {
        {"a full game disk", Disk::Game, false,
         "نصب فارسی‌ساز ناموفق بود: فضای دیسک کافی نیست (io error: No space left on device)"},
        {"a read-only game disk", Disk::Game, true,
         "نصب فارسی‌ساز ناموفق بود: دیسک فقط‌خواندنی است (io error: Read-only file system)"},
        {"a full store", Disk::Store, false,
         "فایل دریافتی ذخیره نشد: فضای دیسک کافی نیست (io error: No space left on device)"},
        {"a read-only store", Disk::Store, true,
         "فایل دریافتی ذخیره نشد: دیسک فقط‌خواندنی است (io error: Read-only file system)"},
    };
    auto package_spec = copy_package();
    // One mebibyte cannot fit on a disk of 256 KiB. The same file thus fills the store in one case
    // and the game disk in the other.
    package_spec.files.push_back({"main", "Data\\big.pak", std::string(std::size_t{1} << 20, 'b')});
    fake::publish_package(*server_, kGame, package_spec);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The small disk is mounted either where a separate game will lie or over the launcher's
        // blob store. In the store cases the game stays on the ordinary disk, so the error can
        // only come from keeping the download.
        const fs::path disk =
            c.disk == Disk::Game ? games_.path() / "Small" : home_.path() / "Kestova" / "vault";
        fs::create_directories(disk);
        testing::ScopedTmpfs tmpfs(disk, "size=256k,mode=0700");
        // Mounting needs rights that an ordinary user lacks. The skip leaves the whole test, not
        // just this case.
        if (!tmpfs.error().empty())
            GTEST_SKIP() << "a small disk needs root: " << tmpfs.error();
        fs::path game = game_;
        // The game is written after the mount, because a mount hides whatever the folder held
        // before.
        if (c.disk == Disk::Game) {
            game = disk;
            put(game / "Game.exe", "MZ game");
            put(game / "data" / "file.pak", "original pak");
        }
        server_->set_install_config(kGame, fake::ready_install_config(game));
        const auto before = snapshot(game);
        // This comes after the game files and the snapshot, since nothing more could be written
        // once the disk is read-only.
        if (c.read_only) {
            ASSERT_TRUE(tmpfs.make_read_only()) << std::strerror(errno);
        }

        auto answer = install();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().rfind(c.answer_prefix, 0), 0u) << answer.error();
        EXPECT_EQ(snapshot(game), before);
        EXPECT_TRUE(list_installed_patches(home_.env()).empty());
    }
}

TEST_F(InstallFlow, ScriptPackageRunsInTheGameFolderAndDropsItsStagedFiles) {
    auto package_spec = copy_package();
    package_spec.install_mode = "script";
    package_spec.install_script = "tools\\apply.cmd";
    // The script leaves two traces: its working folder, written to script-ran.txt, and the asset's
    // text added to the deployed pak. "translated pak" followed by " patched" proves that it ran
    // after the files were placed and could read the asset.
    package_spec.files.push_back({"main", "tools/apply.cmd",
                                  "pwd > script-ran.txt\ncat tools/input.bin >> data/file.pak\n"});
    package_spec.files.push_back(
        {"main", "tools/input.bin", " patched", "none", false, "script_asset"});
    fake::publish_package(*server_, kGame, package_spec);
    auto answer = install();
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Five entries were published, but the "script_asset" is not counted, as it is gone from the
    // game folder once the script has run.
    EXPECT_EQ((*answer)["files"], 4);
    EXPECT_EQ(*home_.env().read_file(game_ / "script-ran.txt"), game_.string() + "\n");
    EXPECT_EQ(*home_.env().read_file(game_ / "data/file.pak"), "translated pak patched");
    EXPECT_FALSE(fs::exists(game_ / "tools/input.bin"));
    EXPECT_EQ(find_installed_patch(home_.env(), kGame)->install_mode, "script");
    EXPECT_EQ(stages(),
              (std::vector<std::string>{"manifest", "download", "deploy", "script", "installed"}));
}

TEST_F(InstallFlow, ScriptPastItsTimeLimitIsKilledWithItsChildrenAndRolledBack) {
    auto before = snapshot(game_);
    settings_.script.time_limit = 5s;  // long enough for a loaded machine to write the pid
    fs::path pid_file = tools_.path() / "child.pid";
    auto package_spec = copy_package();
    package_spec.install_mode = "script";
    package_spec.install_script = "apply.cmd";
    // The script starts a child, writes down its process id and waits for it. The id goes into the
    // tools folder, so the file cannot disturb the comparison of the game folder.
    package_spec.files.push_back(
        {"main", "apply.cmd", "sleep 300 &\necho $! > " + pid_file.string() + "\nwait\n"});
    fake::publish_package(*server_, kGame, package_spec);
    auto answer = install();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(),
              "اسکریپت نصب در مهلت 15 دقیقه‌ای تمام نشد.");
    // A missing file reads as 0, and the assertion that follows stops there. Without it the test
    // would pass by finding that no process 0 exists.
    auto child = std::stoi(home_.env().read_file(pid_file).value_or("0"));
    ASSERT_GT(child, 0) << "the script was stopped before it started its child";
    // Ending the interpreter alone would leave the sleep running for five minutes, so the kill has
    // to reach the script's children too.
    EXPECT_FALSE(process_alive(child));
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_FALSE(load_install_record(home_.env(), kGame).has_value());
}

TEST_F(InstallFlow, ConfigurationRefusalsComeBeforeAnyFileWork) {
    server_->set_install_config(kGame, Json{{"status", "pending_mod"}});
    EXPECT_EQ(install().error(), "ابتدا باید مسیرهای نصب این بازی انتخاب شوند.");
    server_->set_install_config(
        kGame, fake::ready_install_config(game_, std::nullopt, game_ / "readme.txt"));
    EXPECT_EQ(install().error(), "پوشه ماد دیگر وجود ندارد: " + (game_ / "readme.txt").string());
    server_->set_install_config(kGame, fake::ready_install_config(game_ / "gone"));
    EXPECT_EQ(install().error(), "پوشه نصب بازی دیگر وجود ندارد: " + (game_ / "gone").string());
    server_->set_install_config(kGame, fake::ready_install_config(game_));
    auto package_spec = copy_package();
    // A manifest without files is answered as if no package had been published.
    package_spec.files.clear();
    fake::publish_package(*server_, kGame, package_spec);
    EXPECT_EQ(install().error(),
              "بسته‌ای برای این بازی منتشر نشده است.");
    // Four attempts were refused and the download stage was never reported; stages() folds the
    // repeated "manifest" into one.
    EXPECT_EQ(stages(), (std::vector<std::string>{"manifest"}));
}

TEST_F(InstallFlow, ASecondOperationOnTheSameGameIsRefused) {
    // Holding the guard plays the part of another operation on this game. It is kept to the end of
    // the test, so both calls below are refused.
    auto held = GameGuard::try_acquire(kGame);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(install().error(), kGameBusyText);
    EXPECT_EQ(uninstall().error(), kGameBusyText);
    // The refusal comes before the server is asked for anything on this path.
    EXPECT_EQ(server_->request_count("/api/launcher/install"), 0u);
}

TEST_F(InstallFlow, TheEarliestFailedBlobIsAnsweredAfterEveryDownloadEnded) {
    auto package_spec = copy_package();
    package_spec.files.push_back({"main", "extra.bin", "extra bytes"});
    fake::publish_package(*server_, kGame, package_spec);
    // The last file fails at once with 404, while the first fails with 500 after 300 ms. The
    // expected answer is the 500: what counts is the order in the package, not which failure came
    // first, so the install has to wait for the slow one.
    server_->script(fake::ScriptedFailure::with_status(
        "/api/launcher/patch/blob/7001/" + fake::sha256_hex("extra bytes"), 404));
    auto slow = fake::ScriptedFailure::with_status(
        "/api/launcher/patch/blob/7001/" + fake::sha256_hex("translated pak"), 500);
    slow.delay = 300ms;
    server_->script(slow);
    auto answer = install();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "دریافت فایل با خطا مواجه شد (500).");
    // The blob that downloaded stays in the store and is not fetched again.
    server_->clear_requests();
    // The second install succeeds without asking for the shared blob, although the install that
    // downloaded it had failed.
    ASSERT_TRUE(install().ok());
    EXPECT_EQ(
        server_->request_count("/api/launcher/patch/blob/7001/" + fake::sha256_hex("متن فارسی")),
        0u);
}

// The files under install-backups/, the originals the running install has copied so far.
std::size_t backed_up_originals(const Env& env) {
    auto folder = data_folder(env);
    std::error_code ec;
    std::size_t count = 0;
    // The folder does not exist before the first backup, and that counts as none.
    if (!folder || !fs::exists(*folder / "install-backups", ec))
        return 0;
    for (const auto& entry : fs::recursive_directory_iterator(*folder / "install-backups", ec)) {
        if (entry.is_regular_file(ec))
            ++count;
    }
    return count;
}

TEST_F(InstallFlow, OriginalsAreBackedUpWhileABlobIsComingAndGoWhenItFails) {
    auto before = snapshot(game_);
    fake::publish_package(*server_, kGame, copy_package());
    const std::string slow_blob = fake::sha256_hex("translated pak");
    // Fourteen bytes, one every two seconds: coming until the server stops.
    server_->script(
        fake::ScriptedFailure::trickled("/api/launcher/patch/blob/7001/" + slow_blob, 2s));
    std::optional<Result<Json, std::string>> answer;
    // The install runs on its own thread because it stays blocked on the slow blob while this one
    // watches the disk.
    std::thread installing([&] { answer = install(); });
    (void)testing::eventually([&] { return backed_up_originals(home_.env()) > 0; }, 120s);
    // The findings are kept in variables and checked after the join. A fatal assertion returns
    // from the test at once, and destroying a thread that was not joined would end the whole
    // program.
    const std::size_t backed_up = backed_up_originals(home_.env());
    const bool blob_stored = fs::exists(*data_folder(home_.env()) / "vault/pkg-7001" / slow_blob);
    // Stopping the server cuts the blob off, and this is what makes the waiting install fail.
    server_->stop();
    installing.join();
    EXPECT_EQ(backed_up, 1u);  // data/file.pak, the one original the package replaces
    EXPECT_FALSE(blob_stored);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(snapshot(game_), before);
    // After the failure the copied originals must go as well, since no record is left that could
    // use them.
    EXPECT_EQ(backed_up_originals(home_.env()), 0u);
    EXPECT_FALSE(load_install_record(home_.env(), kGame).has_value());
}

// Content written beside its target under a hidden sibling name, not yet given the target's name.
std::vector<fs::path> waiting_copies(const fs::path& game) {
    // Includes files and folders at any depth, since the copies lie beside their targets and not
    // in one place.
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(game, ec)) {
        if (entry.path().filename().native().starts_with(".kestova-"))
            found.push_back(entry.path());
    }
    return found;
}

// Files whose blobs have come are copied beside their targets (into folders the install makes)
// while another blob is still on its way; when that one fails, the copies and the folders go, and
// no target ever held new content.
TEST_F(InstallFlow, FilesArePlacedWhileABlobComesAndAFailedDownloadTakesThemBack) {
    // This snapshot includes folders, because the install makes some before it fails and an empty
    // one left over must be noticed.
    const auto before = testing::snapshot_with_folders(game_);
    auto package_spec = copy_package();
    // None of the three nested folders exists in the game, so the install makes them all and has
    // to take them all away again.
    package_spec.files.push_back({"main", "Fa/Deep/er/one.txt", "one"});
    package_spec.files.push_back({"main", "data/two.txt", "two"});
    fake::publish_package(*server_, kGame, package_spec);
    server_->script(fake::ScriptedFailure::trickled(
        "/api/launcher/patch/blob/7001/" + fake::sha256_hex("translated pak"), 2s));
    std::optional<Result<Json, std::string>> answer;
    std::thread installing([&] { answer = install(); });
    // Four files whose blobs came: Localization's two (one blob), one.txt and two.txt.
    const bool placed =
        testing::eventually([&] { return waiting_copies(game_).size() == 4; }, 120s);
    const bool folder_made = fs::is_directory(game_ / "Fa/Deep/er");
    // Taken while the install is still waiting and checked after the join, for the same reason as
    // the other findings.
    const auto during = snapshot(game_);
    server_->stop();
    installing.join();
    EXPECT_TRUE(placed);
    EXPECT_TRUE(folder_made);
    EXPECT_EQ(*home_.env().read_file(game_ / "data/file.pak"), "original pak");
    // The content was already on disk at that moment, but only under a hidden name; the game could
    // not see a file called fa.txt yet.
    EXPECT_FALSE(during.count("Localization/fa.txt"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok());
    EXPECT_TRUE(waiting_copies(game_).empty());
    EXPECT_FALSE(fs::exists(game_ / "Fa"));
    EXPECT_EQ(testing::snapshot_with_folders(game_), before);
    EXPECT_FALSE(load_install_record(home_.env(), kGame).has_value());
    EXPECT_EQ(backed_up_originals(home_.env()), 0u);
}

TEST_F(InstallFlow, AnExpiredTokenOnTheManifestIsRenewedOnce) {
    fake::publish_package(*server_, kGame, copy_package());
    server_->script(fake::ScriptedFailure::expired_token("/api/launcher/patch/manifest"));
    auto answer = install();
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The manifest is asked for twice, once with the expired token and once with the new one, with
    // a single refresh in between.
    EXPECT_EQ(server_->request_count("/api/launcher/auth/refresh"), 1u);
    EXPECT_EQ(server_->request_count("/api/launcher/patch/manifest"), 2u);
}

TEST_F(InstallFlow, UninstallWaitsForARunningGameOnly) {
    fake::publish_package(*server_, kGame, copy_package());
    ASSERT_TRUE(install().ok());
    // Puts a running game into the state by hand: the running flag is set and the process slot is
    // filled.
    ActiveDeployment entry;
    entry.launch = new_game_launch(game_ / "Game.exe", game_);
    entry.launch.running->store(true);
    static int handle = 0;
    // The slot only has to be non-empty. The pointer leads to a plain int, so the deleter does
    // nothing; the usual one would try to delete an object that was never allocated.
    entry.launch.process->value =
        std::shared_ptr<GameProcess>(reinterpret_cast<GameProcess*>(&handle), [](GameProcess*) {});
    // The map gets a copy, but the copy shares its process slot with `entry`. That is why emptying
    // the slot through `entry` below is seen by the uninstall.
    state_->active_deployments->games.emplace(kGame, entry);
    EXPECT_EQ(
        uninstall().error(),
        "ابتدا بازی را ببندید، سپس فارسی‌ساز را حذف کنید.");
    EXPECT_TRUE(find_installed_patch(home_.env(), kGame).has_value());

    // The game has just ended: the flag is still set, the slot is empty.
    entry.launch.process->value.reset();
    // A set flag with an empty slot no longer blocks the uninstall, which also drops the stale
    // entry from the active games.
    auto removed = uninstall();
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(state_->active_deployments->count(), 0u);
    EXPECT_FALSE(find_installed_patch(home_.env(), kGame).has_value());
}

TEST_F(InstallFlow, ManifestIsRevalidatedThroughItsCache) {
    fake::publish_package(*server_, kGame, copy_package());
    ASSERT_TRUE(install().ok());
    auto cached = read_cached_response(home_.env(), manifest_cache_key(kGame));
    // The ETag is kept with the cached body, and the second install sends it back. The server
    // answers 304, so that install has to work from the cached manifest alone.
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->etag, *server_->manifest_etag(kGame));
    ASSERT_TRUE(install().ok());
    auto requests = server_->requests_to("/api/launcher/patch/manifest");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("if-none-match"), cached->etag);
    EXPECT_EQ(requests[1].status, 304);

    // A current entry whose body no longer reads is dropped, and the manifest asked for again.
    auto path = api_cache_path(home_.env(), manifest_cache_key(kGame));
    ASSERT_TRUE(path.has_value());
    std::string damaged = cached->text;
    // Only the body is replaced, with JSON that breaks off, while the ETag stays valid. The server
    // therefore still answers 304, and the damage is found only when the body is read.
    damaged.replace(cached->body_begin, cached->body_size, "{\"files\":[");
    ASSERT_TRUE(home_.env().write_file_synced(*path, damaged).ok());
    auto third = install();
    ASSERT_TRUE(third.ok()) << third.error();
    requests = server_->requests_to("/api/launcher/patch/manifest");
    // One request from each of the first two installs and two from the third: the 304 whose cached
    // body was unreadable, then one without If-None-Match that fetches the manifest in full.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].status, 304);
    EXPECT_FALSE(requests[3].header("if-none-match").has_value());
    EXPECT_EQ(requests[3].status, 200);
}

TEST_F(InstallFlow, TheDemoGamesInstallWithTheirDictionaryAndModActivation) {
    fs::path demo = KESTOVA_DEMO_FIXTURES_DIR;
    ASSERT_TRUE(server_->load_fixture_dir(demo).ok());
    // The installs work on a copy, so the fixture folders themselves are never changed.
    fs::copy(demo / "game-folders", games_.path() / "demo", fs::copy_options::recursive);
    fs::path island = games_.path() / "demo/SilentIsland";
    fs::path fortress = games_.path() / "demo/WindFortress";
    fs::path docs = games_.path() / "demo/WindFortress-docs";
    auto island_before = snapshot(island);
    // The second game's mod goes below its documents folder, so that is the folder compared after
    // the uninstall.
    auto docs_before = snapshot(docs);

    server_->set_install_config(101, fake::ready_install_config(island, "SilentIsland.exe"));
    // An ordinary install of the demo's manifests warns about nothing.
    const auto no_deploy_warning = [](const std::string& printed) {
        EXPECT_EQ(printed.find("[deploy]"), std::string::npos) << printed;
    };
    ::testing::internal::CaptureStderr();
    auto first = install(101);
    // The capture ends before anything is asserted, so a failed install cannot leave stderr
    // captured for the tests that follow.
    no_deploy_warning(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ((*first)["files"], 3);
    EXPECT_EQ(
        home_.env().read_file(island / "data/text.pak")->rfind("متن ترجمه‌شده", 0),
        0u);
    // The archive among the package files was expanded where it was placed.
    EXPECT_EQ(*home_.env().read_file(island / "data/fonts/readme.txt"), "demo font placeholder\n");
    // The archive itself must not stay beside what was unpacked from it.
    EXPECT_FALSE(fs::exists(island / "data/Fonts.zip"));

    server_->set_install_config(
        102, fake::ready_install_config(fortress, "WindFortress.exe", docs / "mod"));
    ::testing::internal::CaptureStderr();
    auto second = install(102);
    no_deploy_warning(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(fs::exists(docs / "mod/kestova_fa/localisation/fa_l_english.yml"));
    EXPECT_EQ(
        *home_.env().read_file(docs / "mod/kestova_fa/descriptor.mod"),
        "name=\"Kestova Persian\"\nsupported_version=\"1.*\"\ntags={\n\t\"Translation\"\n}\n");
    // The whole text is compared, including the indentation and the missing line break at the end.
    EXPECT_EQ(
        *home_.env().read_file(docs / "dlc_load.json"),
        "{\n  \"disabled_dlcs\": [],\n  \"enabled_mods\": [\n    \"mod/kestova_fa.mod\"\n  ]\n}");

    ASSERT_TRUE(uninstall(101).ok());
    auto removed = uninstall(102);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(snapshot(island), island_before);
    // The uninstall must undo the activation too: dlc_load.json has to be as it was before, not
    // just the mod's own files.
    EXPECT_EQ(snapshot(docs), docs_before);
}

}  // namespace
}  // namespace kestova
