/*
 * Builds a small game folder and a patch for it, runs the real install, uninstall and start-up
 * code on them, and judges what is left on disk. The constructor only computes file contents;
 * lay_out() writes the game, records its listing and starts a fake server offering the patch, so
 * it must come before install(). The first successful install records the second listing. Each
 * check then runs the start-up recovery, compares the game folder with both listings, uninstalls,
 * and looks for originals that are neither in place nor kept aside.
 */
#include "scenario.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "api/api_client.h"
#include "api/commands.h"
#include "base/protection.h"
#include "contract/app_state.h"
#include "deploy/journal.h"
#include "deploy/kept_backups.h"
#include "deploy/recovery.h"
#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "install/install_flow.h"
#include "install/registry.h"
#include "install/startup_recovery.h"
#include "install/uninstall.h"
#include "platform/env.h"
#include "util/console.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace kestova::power_cut {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kGame = 42;
// Also names the vault folder whose blobs judge_alone() reads.
constexpr std::int64_t kPackage = 7;
// lay_out() registers this account on the fake server and install() signs in with it.
constexpr const char* kAccount = "u@kestova.test";
constexpr const char* kPassword = "secret";
// The uninstall's answer for a game whose install never finished.
constexpr std::string_view kNotInstalledText =
    "فارسی‌سازی برای این بازی نصب نیست.";
// Unrestored texts name the target first, then this.
constexpr std::string_view kTargetEnd = " — ";

std::string content(const std::string& tag, std::size_t size) {
    std::string out;
    while (out.size() < size)
        out += tag + " line " + std::to_string(out.size()) + "\n";
    out.resize(size);
    return out;
}

const char* const kFolders[] = {"Data",        "Data/Text",   "Fonts",
                                "Maps/Level1", "Maps/Level2", "Sound"};

// The mode is set by chmod after the write, so it is exact whatever the umask is, and a read-only
// file can still be filled first.
Status<std::string> put(Env& files, const fs::path& path, const std::string& bytes, mode_t mode) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    auto written = files.write_file_synced(path, bytes, FileMode::Ordinary);
    if (!written || ::chmod(path.c_str(), mode) != 0)
        return fail("could not write " + path.string());
    return {};
}

// The launcher's console lines, taken from both streams while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() {
        // Flushes text buffered earlier, which would otherwise land in the capture.
        std::fflush(nullptr);
        file_ = std::tmpfile();
        // Works on descriptors 1 and 2, so output that bypasses the C streams is caught too.
        // Without a temporary file the output stays on the console and finish() returns empty
        // text.
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        if (file_) {
            ::dup2(::fileno(file_), 1);
            ::dup2(::fileno(file_), 2);
        }
    }
    ~ConsoleCapture() { (void)finish(); }
    std::string finish() {
        // A second call, such as the destructor's after an explicit finish(), finds nothing to
        // restore.
        if (saved_out_ < 0)
            return {};
        // Pushes buffered output into the temporary file while the descriptors still point to it.
        std::fflush(nullptr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
        saved_out_ = saved_err_ = -1;
        std::string text;
        if (file_) {
            // The duplicated descriptors share this file's position, which now stands at the end
            // of the output.
            std::rewind(file_);
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_))
                text.append(buffer, n);
            std::fclose(file_);
            file_ = nullptr;
        }
        return text;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

}  // namespace

Scenario::Scenario(fs::path root, ScenarioSize size)
    : root_(std::move(root)),
      size_(size),
      state_(std::make_shared<AppState>()),
      checks_(std::make_shared<AppState>()) {
    // The first `overwrites` files replace a game file and the others are new. The index in each
    // name keeps paths distinct, and the same sizes give the same contents in every run.
    for (std::size_t i = 0; i < size_.files; ++i) {
        const bool replaces = i < size_.overwrites;
        std::string folder = kFolders[i % std::size(kFolders)];
        // Some new files go to folders the game does not have, so the uninstall has folders to
        // remove: a new file 10 becomes Patch/Extra1/new10.dat.
        if (!replaces && i % 5 == 0)
            folder = "Patch/Extra" + std::to_string(i % 3);
        std::string rel = folder + (replaces ? "/file" : "/new") + std::to_string(i) + ".dat";
        if (replaces) {
            // Mixes read-only, owner-only and ordinary files: file 3 gets 0444, file 5 gets 0600
            // and file 0 gets 0644.
            mode_t mode = i % 7 == 3 ? 0444 : (i % 11 == 5 ? 0600 : 0644);
            // Sizes run from 200 to 14199 bytes: for file 5, 16505 % 14000 + 200 gives 2705. The
            // patched version has its own formula and gets 12865.
            originals_[rel] = {content("original " + rel, 200 + (i * 3301) % 14000), mode};
        }
        placed_[rel] = content("patched " + rel, 100 + (i * 5153) % 13000);
    }
    originals_["Game.exe"] = {content("game", 5000), 0755};
    // Files the patch does not touch, so damage beside the patched files is noticed as well.
    for (std::size_t i = 0; i < size_.untouched; ++i) {
        originals_[std::string(kFolders[i % std::size(kFolders)]) + "/keep" + std::to_string(i) +
                   ".bin"] = {content("kept " + std::to_string(i), 300 + i * 700), 0644};
    }
}

Scenario::~Scenario() {
    // The server keeps its state in this folder, so it is stopped before the folder goes.
    if (server_)
        server_->stop();
    if (!server_folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(server_folder_, ignored);
    }
}

Status<std::string> Scenario::lay_out() {
    for (const auto& [rel, original] : originals_) {
        if (auto written = put(env_, game() / rel, original.bytes, original.mode); !written)
            return written;
    }
    // Read back from disk rather than built from originals_, so the listing also holds the
    // folders. It must be taken before any install.
    if (auto tree = FileTree::load(env_, game()))
        original_game_ = tree->listing();
    else
        return fail(std::move(tree).error());

    std::string pattern = (fs::temp_directory_path() / "kestova-power-cut-server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(std::string("no folder for the server"));
    server_folder_ = pattern;
    fake::FakeServerOptions options;
    options.state_dir = server_folder_;
    server_ = std::make_unique<fake::FakeServer>(options);
    server_->add_user({kAccount, kPassword, {}});
    if (!server_->start())
        return fail(std::string("the fake server did not start"));
    fake::PackageSpec package;
    package.package_id = kPackage;
    package.version = "1.0";
    std::size_t i = 0;
    for (const auto& [rel, bytes] : placed_) {
        fake::PackageFileSpec file;
        file.rel_path = rel;
        // Every second file is published with backslashes, such as Data\file0.dat, so the install
        // meets both separators. The keys of placed_ keep forward slashes.
        if (i++ % 2 == 1) {
            for (char& c : file.rel_path)
                c = c == '/' ? '\\' : c;
        }
        file.content = bytes;
        // Derived from the same map that filled the game folder, so the flag agrees with what is
        // on disk.
        file.is_overwrite = originals_.count(rel) > 0;
        package.files.push_back(std::move(file));
    }
    fake::publish_package(*server_, kGame, package);
    server_->set_install_config(kGame, fake::ready_install_config(game(), "Game.exe"));
    HttpClientOptions http;
    http.user_agent = "KestovaLauncher/power-cut";
    http.extra_ca_file = server_->ca_file();
    auto api = ApiClient::create(env_, server_->url(), "power-cut", http, state_->diagnostics);
    if (!api)
        return fail(std::string("no client for the fake server"));
    // install() dereferences this client, so it cannot run before this point.
    state_->api = *api;
    return {};
}

Status<std::string> Scenario::install() {
    ConsoleCapture quiet;
    // Signing in happens once per scenario; later installs reuse the session held in state_.
    if (!signed_in_) {
        auto login = auth_login(*state_->api, kAccount, kPassword);
        if (!login)
            return fail("sign-in failed: " + api_command_text(login.error()));
        signed_in_ = true;
    }
    auto answer = run_patch_install(env_, state_, kGame, InstallSettings{});
    if (!answer)
        return fail("install failed: " + patch_install_error_text(answer.error()));
    // Only the first success sets the installed listing, so a later install does not move the
    // standard that states are judged by.
    if (!installed_game_) {
        auto tree = FileTree::load(env_, game());
        if (!tree)
            return fail(std::move(tree).error());
        installed_game_ = tree->listing();
    }
    return {};
}

Status<std::string> Scenario::uninstall() {
    ConsoleCapture quiet;
    auto answer = uninstall_patch(env_, state_, kGame);
    if (!answer)
        return fail("uninstall failed: " + uninstall_error_text(answer.error()));
    return {};
}

// Runs the journal recovery, then the unfinished installs, then the reconciliation. Only lines of
// the first two are printed here; those of the reconciliation are returned with them but join
// after the print loop.
std::vector<std::string> Scenario::start() {
    std::vector<std::string> lines = recover_journals(env_, {});
    for (auto& line : recover_unfinished_installs(env_))
        lines.push_back(std::move(line));
    for (const auto& line : lines)
        console_out("[recovery] " + line);
    for (auto& line : reconcile_installs_at_start(env_))
        lines.push_back(std::move(line));
    return lines;
}

Status<std::string> Scenario::restart() {
    ConsoleCapture quiet;
    (void)start();
    return {};
}

// Judges one state in two steps: the start-up alone, then the uninstall after it. The order
// matters, because the uninstall changes both the game folder and the status that the first step
// compares.
Verdict Scenario::recover_and_check() {
    Verdict verdict;
    std::string answer;
    {
        ConsoleCapture capture;
        (void)start();
        auto status = patch_status_json(env_, kGame);
        verdict.problems = judge_alone(status["installed"].get<bool>());
        // Uses checks_, an AppState apart from the one the install ran with. `answer` stays empty
        // when the uninstall succeeds.
        auto uninstalled = uninstall_patch(env_, checks_, kGame);
        if (!uninstalled)
            answer = uninstall_error_text(uninstalled.error());
        verdict.console = capture.finish();
    }
    for (auto& problem : judge(answer))
        verdict.problems.push_back(std::move(problem));
    return verdict;
}

namespace {

// The first path at which two listings differ, or none.
std::optional<std::string> first_difference(const std::map<std::string, FileTree::Entry>& a,
                                            const std::map<std::string, FileTree::Entry>& b) {
    // Paths of `a` come first, whether missing from `b` or different there; paths only in `b` are
    // looked for afterwards. Type, mode and bytes all count.
    for (const auto& [path, entry] : a) {
        auto there = b.find(path);
        if (there == b.end() || !(there->second == entry))
            return path;
    }
    for (const auto& [path, entry] : b) {
        if (!a.count(path))
            return path;
    }
    return std::nullopt;
}

}  // namespace

// Accepts exactly two game folders, the original and the installed one, and `installed` has to
// match the one found. An original folder with a status of installed is a problem even though its
// files are intact.
std::vector<std::string> Scenario::judge_alone(bool installed) const {
    std::vector<std::string> problems;
    auto tree = FileTree::load(env_, game());
    if (!tree) {
        problems.push_back("after the start alone, the game folder cannot be read: " +
                           tree.error());
        return problems;
    }
    const auto listing = tree->listing();
    const bool original = listing == original_game_;
    // Until an install has succeeded there is no installed listing, and only the original passes.
    const bool whole = installed_game_ && listing == *installed_game_;
    if (!original && !whole) {
        // Both listings are known to differ here, so the optionals hold a path; "?" stands in when
        // there is no installed listing.
        auto off_original = first_difference(listing, original_game_);
        auto off_installed = installed_game_ ? first_difference(listing, *installed_game_)
                                             : std::optional<std::string>("?");
        problems.push_back(
            "after the start alone, the game folder is neither the original nor the installed "
            "one: " +
            *off_original + " differs from the original, " + *off_installed +
            " from the installed one");
    } else if (installed != whole) {
        problems.push_back(std::string("after the start alone, the patch status disagrees: ") +
                           (installed ? "installed" : "not installed") + " for the " +
                           (whole ? "installed" : "original") + " game folder");
    }
    // A blob under its name holds the bytes of that name: the next install places it unread.
    std::error_code ec;
    const fs::path store =
        root_ / "data" / "Kestova" / "vault" / ("pkg-" + std::to_string(kPackage));
    // A vault folder that does not exist sets `ec` and skips the loop, which counts as no problem.
    for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_blob_name(name))
            continue;
        auto bytes = env_.read_file(it->path());
        // A blob's name is the SHA-256 of its content in hex, so hashing the bytes again exposes a
        // cut or mixed blob.
        if (!bytes || sha256_hex(*bytes) != name)
            problems.push_back("after the start alone, a blob's bytes are not its name: " + name);
    }
    return problems;
}

// Compares content and ignores file names, so a backup counts under any name directly in the
// folder. `rel` must be a key of originals_, or at() throws.
bool Scenario::holds_original(const fs::path& folder, const std::string& rel) const {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto bytes = env_.read_file(it->path());
        if (bytes && *bytes == originals_.at(rel).bytes)
            return true;
    }
    return false;
}

// Looks in the kept folders without reading their notes; judge() asks more, that a note names the
// file.
bool Scenario::kept_aside(const std::string& rel) const {
    for (const auto& folder : kept_backup_folders(env_)) {
        if (holds_original(folder, rel))
            return true;
    }
    return false;
}

std::vector<std::string> Scenario::lost_originals() const {
    std::vector<std::string> lost;
    for (const auto& [rel, original] : originals_) {
        auto bytes = env_.read_file(game() / rel);
        // Only the bytes count here: an original back with another mode is not lost.
        if (bytes && *bytes == original.bytes)
            continue;
        if (!kept_aside(rel))
            lost.push_back(rel);
    }
    return lost;
}

std::vector<std::string> Scenario::judge(const std::string& answer) {
    std::vector<std::string> problems;
    // An empty answer is success. "Not installed" is fine too, as the recovery may already have
    // undone the install.
    if (!answer.empty() && answer != kNotInstalledText)
        problems.push_back("the uninstall answered: " + answer);

    auto game_tree = FileTree::load(env_, game());
    if (!game_tree) {
        problems.push_back("the game folder cannot be read: " + game_tree.error());
        return problems;
    }
    const auto files = game_tree->listing();
    // Stricter than lost_originals(): type, bytes and mode must all match.
    auto is_back = [&](const std::string& rel) {
        auto found = files.find(rel);
        const Original& original = originals_.at(rel);
        return found != files.end() && found->second.type == Node::Type::File &&
               found->second.bytes == original.bytes && found->second.mode == original.mode;
    };

    // The kept backup folders, each with its note: what the start-up names.
    struct Kept {
        fs::path folder;
        std::string note;
    };
    std::vector<Kept> kept;
    for (const auto& folder : kept_backup_folders(env_)) {
        auto note = env_.read_file(folder / kBackupReadmeName);
        // A folder whose note cannot be read stays in the list with an empty note, so it vouches
        // for no file.
        kept.push_back({folder, note ? *note : std::string()});
    }
    auto kept_copy = [&](const std::string& rel) {
        const std::string target = (game() / rel).string();
        for (const auto& [folder, note] : kept) {
            // The separator after the target keeps a path from matching a longer one that starts
            // with it, such as x.dat within x.dat.bak. The note and the bytes must be in the same
            // folder.
            if (note.find(target + std::string(kTargetEnd)) != std::string::npos &&
                holds_original(folder, rel))
                return true;
        }
        return false;
    };

    for (const auto& [rel, original] : originals_) {
        if (is_back(rel))
            continue;
        if (!kept_copy(rel)) {
            problems.push_back(files.count(rel) ? "not the original: " + rel
                                                : "the original is gone: " + rel);
            continue;
        }
        // Kept aside: what stands in its place must be one whole version.
        auto found = files.find(rel);
        // Nothing at all, the original bytes or the full patched bytes may stand there; half of
        // one and half of the other is reported.
        if (found != files.end() && found->second.bytes != original.bytes &&
            (!placed_.count(rel) || found->second.bytes != placed_.at(rel))) {
            problems.push_back("cut short or mixed, its original kept aside: " + rel);
        }
    }
    for (const auto& [rel, entry] : files) {
        // originals_ holds files only, so the game's own folders are recognised by the listing
        // taken in lay_out().
        const bool original_folder =
            entry.type == Node::Type::Folder && original_game_.count(rel) > 0;
        if (!originals_.count(rel) && !original_folder)
            problems.push_back("left in the game folder: " + rel);
    }
    // The reverse check for folders: an empty one the uninstall wrongly removed shows up in no
    // file check.
    for (const auto& [rel, entry] : original_game_) {
        if (entry.type == Node::Type::Folder && !files.count(rel))
            problems.push_back("a folder of the game is gone: " + rel);
    }
    // A note must not send the user after an original that is back in its place.
    for (const auto& [folder, note] : kept) {
        std::size_t at = 0;
        // Each path runs from the game folder's prefix to the separator: <game>/Data/file0.dat
        // followed by the dash yields Data/file0.dat.
        while ((at = note.find(game().string() + "/", at)) != std::string::npos) {
            auto end = note.find(kTargetEnd, at);
            auto line_end = note.find("\r\n", at);
            // Without a separator on the same line, the text up to the next one would span lines
            // and be no path, so reading of this note stops.
            if (end == std::string::npos || end > line_end)
                break;
            std::string rel = fs::path(note.substr(at, end - at)).lexically_relative(game());
            if (originals_.count(rel) && is_back(rel))
                problems.push_back("a kept note names an original that is back: " + rel);
            // Moves past the path just read; otherwise find() would return the same match forever.
            at = end;
        }
    }

    // The data folder's records.
    const fs::path data = root_ / "data" / "Kestova";
    for (const char* name : {"installs", "journals"}) {
        std::error_code ec;
        for (fs::directory_iterator it(data / name, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".journal")
                continue;
            // Both cases are problems: a readable journal means unfinished work, and an unreadable
            // one was left in place under its old name.
            problems.push_back(load_journal(env_, it->path())
                                   ? "a journal is left after the uninstall: " +
                                         it->path().filename().string()
                                   : "an unreadable journal is left unreported: " +
                                         it->path().filename().string());
        }
    }
    std::error_code ec;
    // A missing installed.dat is fine, as nothing is then listed as installed.
    if (fs::exists(data / "installed.dat", ec)) {
        auto bytes = env_.read_file(data / "installed.dat");
        std::optional<Registry> registry;
        if (bytes) {
            auto plain = unprotect(env_, *bytes);
            // Bytes that unprotect() does not accept are parsed as they stand. A failed read or
            // parse leaves `registry` empty, and that is reported.
            registry = parse_registry(plain ? *plain : *bytes);
        }
        if (!registry)
            problems.push_back("installed.dat cannot be read");
        else if (registry->games.count(registry_key(kGame)))
            problems.push_back("installed.dat still lists the game");
    }
    return problems;
}

}  // namespace kestova::power_cut
