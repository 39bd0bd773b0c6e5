#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/install_error.h"
#include "deploy/journal.h"
#include "install/manifest.h"
#include "util/json.h"

// Mod activation of the "paradox" kind: the outer and inner mod descriptors and the game's
// dlc_load.json, each written through the installation journal so that a rollback takes them
// back.
namespace kestova {

class Env;

// 1-120 bytes of ASCII letters, digits, "-", "." and "_", starting with a letter or digit.
bool is_valid_mod_name(std::string_view name);

// Backslash to "/", double quote to "'", control characters to a blank; same length.
std::string quote_descriptor_value(std::string_view text);

// The outer descriptor (name, path, optional version, tags), LF line ends.
std::string descriptor_text(const ActivationPlan& plan);
// The same without the path line.
std::string inner_descriptor_text(const ActivationPlan& plan);

// The mod list edited in memory: the mod entry added to enabled_mods once.
Json edit_dlc_load(std::optional<std::string_view> existing, const std::string& mod_entry);
// Pretty-printed with two blanks, keys in byte order, no final newline.
std::string encode_dlc_load(const Json& mod_list);

// Journals, backs up and writes one file.
Status<InstallError> write_activation_file(Env& env, Journal& journal,
                                           const std::filesystem::path& target,
                                           std::string_view content);

// The notes name each file written ("descriptor: ", "inner descriptor: ", "enabled in: ").
Result<std::vector<std::string>, InstallError> activate_mod(Env& env, Journal& journal,
                                                            const std::filesystem::path& mod_folder,
                                                            const ActivationPlan& plan);

}  // namespace kestova
