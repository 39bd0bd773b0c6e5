#include "deploy/pipeline.h"

#include <map>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/stage_trace.h"
#include "deploy/file_state.h"
#include "deploy/game_path.h"
#include "deploy/journal_log.h"
#include "deploy/kept_backups.h"
#include "deploy/placement.h"
#include "deploy/texts.h"
#include "deploy/worker_pool.h"
#include "platform/env.h"
#include "util/console.h"
#include "util/try.h"
#include "vault/layout.h"

namespace kestova {
namespace {

struct PlannedFile {
    std::size_t index;
    std::vector<std::string> components;  // emptied once the destination is resolved
};

struct Root {
    std::filesystem::path folder;     // as stored (joined with the mod sub-folder)
    std::filesystem::path canonical;  // resolved; empty while the folder does not exist
    // Until the destinations are resolved: the files' paths in parts. Then their plan indices
    // alone, held for the whole deployment.
    std::vector<PlannedFile> planned;
    std::vector<std::uint32_t> files;
    const std::vector<ManifestFile>* plan = nullptr;  // the deployment's files, by plan index
};

std::vector<std::uint64_t> entry_indices(const std::vector<DeployItem>& items) {
    std::vector<std::uint64_t> indices;
    indices.reserve(items.size());
    for (const auto& item : items)
        indices.push_back(item.entry);
    return indices;
}

IoError io_from(const std::error_code& ec, const std::filesystem::path& path) {
    return IoError::from_errno(ec.value(), path.string());
}

std::string relative_key(const std::filesystem::path& relative) {
    return lower_case(relative.generic_string());
}

// A folder, or a link to one; `entry` is the path's own status, not following a link (none when
// nothing is there).
bool is_folder(const Env& env, const std::filesystem::path& path,
               const std::optional<fileops::EntryStatus>& entry) {
    if (!entry)
        return false;
    if (entry->type != fileops::EntryType::Link)
        return entry->type == fileops::EntryType::Folder;
    auto target = env.entry_status(path, fileops::FollowLinks::Yes);
    return target && target->type == fileops::EntryType::Folder;
}

// Resolves each file's destination by the case rule and checks, before anything is created,
// that no existing link on the way leads out of the root and that no destination is a folder
// (or a link to one), which a file can never replace.
Status<InstallError> resolve_destinations(const Env& env, Root& root,
                                          std::vector<std::string>& dest) {
    std::set<std::string> seen;
    CaseResolver resolver(env);
    std::optional<LinkChecker> links;
    if (!root.canonical.empty())
        links.emplace(env, root.canonical, root.folder);
    root.files.reserve(root.planned.size());
    for (auto& planned : root.planned) {
        // One lookup of the destination serves the case rule, the link check and the folder test.
        std::optional<fileops::EntryStatus> entry;
        std::filesystem::path resolved = resolver.resolve(root.folder, planned.components, entry);
        std::filesystem::path relative = resolved.lexically_relative(root.folder);
        if (links && links->check(relative, entry) != LinkCheck::Inside)
            return fail(InstallError::unsafe_path(windows_text(planned.components)));
        if (is_folder(env, resolved, entry))
            return fail(InstallError::unsafe_path(windows_text(planned.components)));
        // One destination named twice would share its backup and race in the passes.
        if (!seen.insert(relative_key(relative)).second) {
            return fail(InstallError::unsafe_path(windows_text(planned.components)));
        }
        dest[planned.index] = resolved.native();
        root.files.push_back(static_cast<std::uint32_t>(planned.index));
        // The destination says it all from here on.
        std::vector<std::string>().swap(planned.components);
    }
    std::vector<PlannedFile>().swap(root.planned);
    return {};
}

// A planned file's path as the manifest gives it, for the user's text.
std::string planned_text(const Root& root, std::size_t index) {
    const auto& rel_path = (*root.plan)[index].rel_path;
    return windows_text(plain_components(rel_path).value_or(std::vector<std::string>{rel_path}));
}

Status<InstallError> make_parent_folders(Env& env, const Root& root, const PathList& dest) {
    std::set<std::filesystem::path> done;
    for (const std::size_t index : root.files) {
        auto parent = dest[index].parent_path();
        if (!done.insert(parent).second)
            continue;
        TRY(env.make_folders(parent, 0777));
        std::error_code ec;
        auto canonical = std::filesystem::canonical(parent, ec);
        if (ec)
            return fail(InstallError::from_io(io_from(ec, parent)));
        if (!lies_inside(canonical, root.canonical)) {
            return fail(InstallError::unsafe_path(planned_text(root, index)));
        }
    }
    return {};
}

// The mod folder: mod_root joined with the plain mod_subdir, found by the case rule.
Result<Root, InstallError> prepare_mod_root(const Journal& journal) {
    if (!journal.header.mod_root)
        return fail(InstallError::of(InstallError::Kind::ModFolderRequired));
    Root root;
    root.folder = *journal.header.mod_root;
    if (journal.header.mod_subdir && !journal.header.mod_subdir->empty()) {
        auto parts = plain_components(*journal.header.mod_subdir);
        if (!parts)
            return fail(InstallError::unsafe_path(*journal.header.mod_subdir));
        root.folder = resolve_case(files_of(journal), *journal.header.mod_root, *parts);
        std::error_code ec;
        auto base = std::filesystem::canonical(*journal.header.mod_root, ec);
        if (!ec) {
            auto relative = root.folder.lexically_relative(*journal.header.mod_root);
            if (check_links_inside(files_of(journal), base, *journal.header.mod_root, relative) !=
                LinkCheck::Inside) {
                return fail(InstallError::unsafe_path(*journal.header.mod_subdir));
            }
        }
    }
    std::error_code ec;
    if (std::filesystem::exists(root.folder, ec)) {
        root.canonical = std::filesystem::canonical(root.folder, ec);
        if (ec)
            return fail(InstallError::from_io(io_from(ec, root.folder)));
    }
    return root;
}

// Every folder make_parent_folders (and the mod folder's creation) will make, outermost first.
template <class Folders>
std::vector<std::filesystem::path> folders_to_make(const Env& env, const Folders& folders,
                                                   const PathList& dest) {
    std::vector<std::filesystem::path> missing;
    std::set<std::filesystem::path> seen;
    auto note = [&](const std::filesystem::path& folder) {
        if (!seen.insert(folder).second)
            return;
        for (auto& made : env.missing_folders(folder)) {
            if (seen.insert(made).second || made == folder)
                missing.push_back(std::move(made));
        }
    };
    if (!folders.mod.files.empty())
        note(folders.mod.folder);
    for (const Root* root : {&folders.main, &folders.mod}) {
        for (const std::size_t index : root->files)
            note(dest[index].parent_path());
    }
    return missing;
}

void clear_read_only(Env& env, const std::filesystem::path& path) {
    make_writable(env, path);
}

}  // namespace

struct PreparedDeployment::Folders {
    Root main;
    Root mod;
};

bool journal_has_room(std::size_t existing, std::size_t adding) {
    return existing <= kMaxJournalIndex + 1 && adding <= kMaxJournalIndex + 1 - existing;
}

Result<PreparedDeployment, InstallError> prepare_deployment(Journal& journal,
                                                            const std::vector<ManifestFile>& files,
                                                            const StageTrace& stages) {
    std::optional<StageSpan> planning(std::in_place, stages, "plan");
    // The backup folder. One left by an earlier run is not this deployment's to fill or delete:
    // it is kept aside first.
    if (journal.entries.empty() && !journal.log) {
        auto earlier = backup_dir_path(files_of(journal), journal.header.persistent,
                                       journal.header.session_id);
        std::error_code ec;
        if (earlier && !std::filesystem::is_empty(*earlier, ec) && !ec) {
            std::vector<std::string> lines{kEarlierBackupsKeptLine};
            if (auto kept = keep_backup_folder(files_of(journal), *earlier, lines))
                console_err("[deploy] an earlier backup folder was kept in " + kept->string());
        }
    }
    auto backup_folder =
        TRY(backup_dir(files_of(journal), journal.header.persistent, journal.header.session_id));

    // Every relative path plain, in plan order.
    Root main_root;
    Root mod_root;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto parts = plain_components(files[i].rel_path);
        if (!parts)
            return fail(InstallError::unsafe_path(files[i].rel_path));
        Root& root = files[i].target_root == "mod" ? mod_root : main_root;
        root.planned.push_back({i, std::move(*parts)});
    }
    main_root.plan = mod_root.plan = &files;
    if (!journal_has_room(journal.entries.size(), files.size())) {
        return fail(InstallError::from_journal(JournalError::corrupt()));
    }

    // Every destination resolved and checked before any folder is made.
    std::vector<std::string> resolved(files.size());
    if (!main_root.planned.empty()) {
        main_root.folder = journal.header.main_root;
        std::error_code ec;
        main_root.canonical = std::filesystem::canonical(main_root.folder, ec);
        if (ec)
            return fail(InstallError::from_io(io_from(ec, main_root.folder)));
        TRY(resolve_destinations(files_of(journal), main_root, resolved));
    }
    if (!mod_root.planned.empty()) {
        auto prepared = TRY(prepare_mod_root(journal));
        prepared.planned = std::move(mod_root.planned);
        prepared.plan = &files;
        mod_root = std::move(prepared);
        TRY(resolve_destinations(files_of(journal), mod_root, resolved));
    }
    PathList destinations(resolved);
    std::vector<std::string>().swap(resolved);
    // The folders are made just before the first placement: a deployment that ends before it
    // (its download failed) leaves the game folders as they were.
    auto folders = std::make_shared<PreparedDeployment::Folders>();
    folders->main = std::move(main_root);
    folders->mod = std::move(mod_root);

    // The work: every file, or (when the files stay after the game ends) only those not already
    // in place.
    const bool skip_mode = !journal.header.restore_on_exit;
    std::optional<FileStateCache> cache;
    std::vector<DeployItem> items;
    std::uint64_t done = 0;
    if (!skip_mode) {
        items.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            items.push_back({destinations.text(i), &files[i]});
    } else {
        cache = load_file_states(journal);
        std::unordered_set<std::string> keys;
        for (const auto& file : files)
            keys.insert(file_state_key(file.target_root, file.rel_path));
        for (auto it = cache->files.begin(); it != cache->files.end();) {
            if (keys.count(it->first)) {
                ++it;
            } else {
                it = cache->files.erase(it);
                cache->dirty = true;
            }
        }
        std::vector<std::size_t> indices(files.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = i;
        const FileStateCache& shared = *cache;
        auto right = run_parallel(indices, [&](std::size_t, std::size_t i) {
            return verify_deployed_file(files_of(journal), destinations, shared, i, files[i]);
        });
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (right[i]) {
                clear_read_only(files_of(journal), destinations[i]);
                remember_file_state(*cache, file_state_key(files[i].target_root, files[i].rel_path),
                                    destinations[i], files[i].sha256_plain);
                ++done;
            } else {
                items.push_back({destinations.text(i), &files[i]});
            }
        }
        save_file_states(*cache);
    }

    // Nothing to do leaves the journal alone.
    PreparedDeployment prepared;
    prepared.folders = std::move(folders);
    prepared.done = done;
    prepared.cache = std::move(cache);
    prepared.backup_folder = std::move(backup_folder);
    if (items.empty()) {
        prepared.destinations = std::move(destinations);
        return prepared;
    }

    // The Planned batch.
    const std::uint64_t first = journal.entries.size();
    journal.entries.reserve(journal.entries.size() + items.size());
    for (auto& item : items) {
        item.entry = journal.entries.size();
        journal.entries.push_back(JournalEntry{std::string(item.destination), std::nullopt,
                                               std::nullopt, EntryState::Planned,
                                               item.file->sha256_plain});
    }
    // Nothing in the game folder changes before the BackedUp batch is flushed, and that flush
    // carries this record (and a new file's header) to the device with it.
    TRY(persist_entry_range(journal, first, journal.entries.size(), RecordFlush::Later));

    planning.reset();

    // The back-up pass: a copy of every original the deployment replaces.
    std::optional<StageSpan> backing_up(std::in_place, stages, "backup");
    const std::filesystem::path& folder = prepared.backup_folder;
    // Each copy is noted in its own entry as it is made: no list of results for every file.
    auto failed = first_failure_parallel(
        items, [&](std::size_t, const DeployItem& item) -> Status<InstallError> {
            auto backup =
                TRY(back_up_original(files_of(journal), folder, item, BackupFlush::Later));
            auto& entry = journal.entries[item.entry];
            if (backup) {
                entry.backup_path = std::move(backup->backup_path);
                entry.original_sha256 = std::move(backup->original_sha256);
            }
            entry.state = EntryState::BackedUp;
            return {};
        });
    if (failed)
        return fail(std::move(*failed));
    backing_up.reset();

    // The BackedUp batch. The copies are on the device before the journal says they exist, and
    // so is the journal file's name, which no record's flush carries. One flush of the backup
    // folder's file system serves them all (and their folder entries): a flush per copy costs the
    // device a cache flush each, which for many small files outweighs the copying.
    std::optional<StageSpan> flushing(std::in_place, stages, "flush");
    TRY(files_of(journal).sync_file_system(folder));
    TRY(persist_entries(journal, entry_indices(items)));
    flushing.reset();

    prepared.destinations = std::move(destinations);
    prepared.items = std::move(items);
    return prepared;
}

Status<InstallError> make_destination_folders(Journal& journal, PreparedDeployment& prepared) {
    if (prepared.items.empty())
        return {};
    const auto& destinations = prepared.destinations;
    Root& mod_root = prepared.folders->mod;
    TRY(persist_made_folders(journal,
                             folders_to_make(files_of(journal), *prepared.folders, destinations)));
    if (!mod_root.files.empty()) {
        TRY(files_of(journal).make_folders(mod_root.folder, 0777));
        std::error_code ec;
        mod_root.canonical = std::filesystem::canonical(mod_root.folder, ec);
        if (ec)
            return fail(InstallError::from_io(io_from(ec, mod_root.folder)));
    }
    for (Root* root : {&prepared.folders->main, &mod_root}) {
        if (root->files.empty())
            continue;
        TRY(make_parent_folders(files_of(journal), *root, destinations));
    }
    return {};
}

std::vector<std::filesystem::path> destination_roots(const PreparedDeployment& prepared) {
    std::vector<std::filesystem::path> roots;
    for (const Root* root : {&prepared.folders->main, &prepared.folders->mod}) {
        if (!root->files.empty())
            roots.push_back(root->folder);
    }
    return roots;
}

Result<DeployOutcome, InstallError> deploy_package(Journal& journal,
                                                   const std::vector<ManifestFile>& files,
                                                   const std::optional<std::string>& dictionary,
                                                   const DeployProgressFn& progress,
                                                   const StageTrace& stages) {
    auto prepared = TRY(prepare_deployment(journal, files, stages));
    Placement placement(progress, stages);
    placement.set_dictionary(dictionary);
    TRY(placement.begin(journal, std::move(prepared)));
    for (const auto& file : files)
        placement.blob_ready(file.blob_name, BlobSource::Store);
    return placement.finish(journal);
}

Result<DeployOutcome, InstallError> deploy_package(Journal& journal,
                                                   const std::vector<ManifestFile>& files,
                                                   const std::optional<std::string>& dictionary,
                                                   const DeployProgress& progress,
                                                   const StageTrace& stages) {
    DeployProgressFn report = [&progress](std::uint64_t done) { progress.report(done); };
    return deploy_package(journal, files, dictionary, report, stages);
}

}  // namespace kestova
