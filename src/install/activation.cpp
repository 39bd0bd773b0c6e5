/*
 * Enables a deployed mod by writing its descriptor files and adding it to the enabled_mods list in
 * dlc_load.json. activate_mod sets the order and sends each write through write_activation_file,
 * which keeps the journal in step with the disk so that a rollback knows what was replaced. The
 * functions that build the descriptor and list contents touch no files. A failure leaves the files
 * written so far in place, with their journal entries.
 */
#include "install/activation.h"

#include <system_error>

#include "deploy/game_path.h"
#include "deploy/journal_log.h"
#include "deploy/steps.h"
#include "platform/env.h"
#include "util/console.h"
#include "util/sha256.h"
#include "util/try.h"

namespace kestova {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
    return path.string();
}

Json fresh_mod_list() {
    return Json{{"disabled_dlcs", Json::array()}, {"enabled_mods", Json::array()}};
}

// The two descriptors differ only in the path line: for a plan named "m1" the outer one also holds
// path="mod/m1". The name is put in as it stands, which relies on is_valid_mod_name having ruled
// out quotes and control characters.
std::string descriptor_lines(const ActivationPlan& plan, bool with_path) {
    std::string text = "name=\"" + quote_descriptor_value(plan.display_name) + "\"\n";
    if (with_path)
        text += "path=\"mod/" + plan.name + "\"\n";
    if (plan.supported_version) {
        text += "supported_version=\"" + quote_descriptor_value(*plan.supported_version) + "\"\n";
    }
    text += "tags={\n\t\"Translation\"\n}\n";
    return text;
}

}  // namespace

// The name becomes a file name, a folder name and descriptor text, so separators, quotes and
// spaces are refused. "a..b" passes, while ".a" and "-a" fail on their first character; 120 bytes
// are accepted and 121 are not.
bool is_valid_mod_name(std::string_view name) {
    if (name.empty() || name.size() > 120 || name == "." || name == "..")
        return false;
    auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!alnum(name.front()))
        return false;
    for (char c : name) {
        if (!alnum(c) && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

// Nothing is escaped: each troublesome byte is swapped for one harmless byte, so the length stays
// the same. C:\a "b" becomes C:/a 'b'.
std::string quote_descriptor_value(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Where plain char is signed, the bytes of non-ASCII UTF-8 text are negative and would
        // pass the test for control characters, turning them into spaces.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            c = '/';
        else if (c == '"')
            c = '\'';
        else if (byte < 0x20 || byte == 0x7f)
            c = ' ';
    }
    return out;
}

std::string descriptor_text(const ActivationPlan& plan) {
    return descriptor_lines(plan, true);
}

std::string inner_descriptor_text(const ActivationPlan& plan) {
    return descriptor_lines(plan, false);
}

// Keeps whatever else an existing object holds and changes only enabled_mods. Text that does not
// parse, or parses to something other than an object, gives way to a fresh list.
Json edit_dlc_load(std::optional<std::string_view> existing, const std::string& mod_entry) {
    Json list = fresh_mod_list();
    if (existing) {
        auto parsed = parse_json(*existing);
        if (!parsed) {
            console_err("[activation] dlc_load.json is not valid JSON — rebuilding it");
        } else if (parsed->is_object()) {
            list = std::move(parsed).value();
        }
    }
    auto enabled = list.find("enabled_mods");
    if (enabled != list.end() && enabled->is_array()) {
        for (const auto& element : *enabled) {
            // Elements that are no strings are passed over and kept. An entry already present
            // returns the list unchanged, so activating twice adds no duplicate.
            if (element.is_string() && element.get<std::string>() == mod_entry)
                return list;
        }
        enabled->push_back(mod_entry);
    } else {
        // The key is missing or holds something other than an array, so it is set to a list of
        // this one mod.
        list["enabled_mods"] = Json::array({mod_entry});
    }
    return list;
}

std::string encode_dlc_load(const Json& mod_list) {
    return dump_pretty(mod_list, 2);
}

// Takes a new target through Planned, BackedUp and Deployed, storing the entry after each change
// of state. The order matters: the backup is recorded before the target is replaced, so an
// interruption in between still leaves the journal pointing at the original.
Status<InstallError> write_activation_file(Env& env, Journal& journal, const fs::path& target,
                                           std::string_view content) {
    TRY(env.make_folders(target.parent_path(), 0755));
    for (std::size_t i = 0; i < journal.entries.size(); ++i) {
        if (journal.entries[i].target_path != target)
            continue;
        // Already under the journal's protection: its first backup stays the one rollback uses.
        TRY(env.replace_file(target, content, 0644));
        journal.entries[i].state = EntryState::Deployed;
        // The entry still holds the digest of the earlier content, which no longer matches the
        // file.
        journal.entries[i].placed_sha256 = sha256_hex(content);
        TRY(persist_entry(journal, i));
        return {};
    }
    // The whole content is in memory, so its digest can go into the entry before anything is
    // written.
    journal.entries.push_back(
        JournalEntry{target, std::nullopt, std::nullopt, EntryState::Planned, sha256_hex(content)});
    std::size_t index = journal.entries.size() - 1;
    TRY(persist_entry(journal, index));
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as existing and is backed
    // up as well.
    if (fs::exists(fs::symlink_status(target, error))) {
        auto folder = TRY(backup_dir(env, journal.header.persistent, journal.header.session_id));
        auto backup = TRY(back_up_file(env, folder, target));
        // The copy (flushed by itself) and its name are on the device before the record.
        TRY(env.sync_path(folder));
        if (backup) {
            journal.entries[index].backup_path = backup->backup_path;
            journal.entries[index].original_sha256 = backup->original_sha256;
        }
    }
    // Also reached when there was nothing to copy; backup_path then stays empty.
    journal.entries[index].state = EntryState::BackedUp;
    TRY(persist_entry(journal, index));
    // A link at the target is replaced, never written through; its backup is the link itself.
    TRY(env.replace_file(target, content, 0644));
    journal.entries[index].state = EntryState::Deployed;
    TRY(persist_entry(journal, index));
    return {};
}

// The descriptors come first and the enabled list last, so the list does not name a mod whose
// descriptor is still unwritten. The notes tell what was written and are returned only on success.
Result<std::vector<std::string>, InstallError> activate_mod(Env& env, Journal& journal,
                                                            const fs::path& mod_folder,
                                                            const ActivationPlan& plan) {
    std::vector<std::string> notes;
    if (plan.kind != "paradox") {
        console_err("[activation] unknown activation kind '" + plan.kind + "' — skipping");
        return notes;
    }
    if (!is_valid_mod_name(plan.name))
        return fail(InstallError::unsafe_path("mod name: " + plan.name));

    fs::path outer = mod_folder / (plan.name + ".mod");
    TRY(write_activation_file(env, journal, outer, descriptor_text(plan)));
    notes.push_back("descriptor: " + path_text(outer));

    // The mod's own folder by the game folders' case rule, as the deployment placed it.
    fs::path own_folder = resolve_case(env, mod_folder, {plan.name});
    std::error_code error;
    auto canonical_mods = fs::canonical(mod_folder, error);
    if (!error &&
        check_links_inside(env, canonical_mods, mod_folder,
                           own_folder.lexically_relative(mod_folder)) != LinkCheck::Inside) {
        return fail(InstallError::unsafe_path("mod/" + plan.name));
    }
    // Without a folder of its own the mod gets no inner descriptor, and activation goes on.
    if (fs::is_directory(own_folder, error)) {
        fs::path inner = own_folder / "descriptor.mod";
        TRY(write_activation_file(env, journal, inner, inner_descriptor_text(plan)));
        notes.push_back("inner descriptor: " + path_text(inner));
    }

    // A trailing slash survives normalising as an empty file name. For "docs/mod/" parent_path()
    // would then give "docs/mod", so the slash is dropped first and dlc_load.json is found in
    // "docs".
    fs::path folder = mod_folder.lexically_normal();
    if (folder.has_filename() == false && folder.has_parent_path())
        folder = folder.parent_path();
    // A bare relative "mod" is refused here as well as a root, since neither names a folder above
    // it.
    if (folder == folder.root_path() || !folder.has_parent_path()) {
        return fail(
            InstallError::unsafe_path("mod folder has no parent; cannot locate dlc_load.json"));
    }
    fs::path dlc_load = folder.parent_path() / "dlc_load.json";
    std::optional<std::string> existing;
    if (auto bytes = env.read_file(dlc_load))
        existing = std::move(bytes).value();
    // Must match the outer descriptor's file name. edit_dlc_load compares entries as exact text,
    // so another spelling would list an enabled mod a second time.
    Json list = edit_dlc_load(existing, "mod/" + plan.name + ".mod");
    TRY(write_activation_file(env, journal, dlc_load, encode_dlc_load(list)));
    notes.push_back("enabled in: " + path_text(dlc_load));
    return notes;
}

}  // namespace kestova
