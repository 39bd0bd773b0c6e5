#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace kestova {
class Env;
}

namespace kestova::power_cut {

using NodeId = std::size_t;

// A file, folder or symbolic link of the model. Folder permissions are not modelled.
struct Node {
    enum class Type { File, Folder, Link };
    Type type = Type::File;
    std::string bytes;  // a file's content, a link's text
    mode_t mode = 0644;
    std::map<std::string, NodeId> entries;  // a folder's names
};

// A tree of nodes below one root folder, as the disk holds it or as a crash would leave it.
// Nodes that no name reaches any more stay in the table (a crash may bring their names back).
class FileTree {
public:
    // Reads everything below `root` from the disk.
    static Result<FileTree, std::string> load(const Env& files, const std::filesystem::path& root);

    const std::filesystem::path& root_path() const { return root_path_; }
    NodeId root() const { return 0; }
    std::vector<Node>& nodes() { return nodes_; }
    const std::vector<Node>& nodes() const { return nodes_; }
    NodeId add(Node node);

    // The folder holding `path` and the last name; an error for a path outside the root or one
    // whose folders are missing.
    Result<std::pair<NodeId, std::string>, std::string> parent_of(
        const std::filesystem::path& path) const;
    std::optional<NodeId> find(const std::filesystem::path& path) const;

    // Writes the tree below the (empty) root folder on disk.
    Status<std::string> write_out() const;

    // Every file, link and folder reached from the root, by path relative to it: type, mode and
    // bytes (a folder with neither).
    struct Entry {
        Node::Type type;
        mode_t mode;
        std::string bytes;
        bool operator==(const Entry&) const = default;
    };
    std::map<std::string, Entry> listing() const;

private:
    std::filesystem::path root_path_;
    std::vector<Node> nodes_;
};

// Removes everything below `root`, leaving the folder itself.
Status<std::string> empty_folder(const std::filesystem::path& root);

}  // namespace kestova::power_cut
