/*
 * Moves a folder tree between the disk and a table of nodes, and answers path lookups on it in
 * memory. Loading fills the table recursively with the root at index 0, and a folder's entries map
 * each name to the index of its node. Lookups, writing back and listing start at index 0 and
 * follow those entries, so a node that no name reaches takes no part in them. Failures come back
 * as text naming the path concerned.
 */
#include "file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "platform/env.h"
#include "platform/linux/write_all_linux.h"

namespace kestova::power_cut {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const fs::path& path) {
    return path.string() + ": " + std::strerror(errno);
}

// Adds `path` and what lies below it to `nodes` and returns its index. After a failure the nodes
// added so far stay in the table, so the caller has to drop it.
Result<NodeId, std::string> load_node(const Env& files, std::vector<Node>& nodes,
                                      const fs::path& path) {
    struct stat st;
    // lstat looks at the link itself: a link to a folder becomes a Link node and is not walked
    // into, so links cannot make the recursion loop.
    if (::lstat(path.c_str(), &st) != 0)
        return fail(errno_text(path));
    Node node;
    // Drops the file type bits and keeps the rest: 0100644 becomes 0644.
    node.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
        node.type = Node::Type::Folder;
        // A folder takes its index before its children do, which is what puts the root at 0.
        NodeId id = nodes.size();
        nodes.push_back(std::move(node));
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            auto child = load_node(files, nodes, it->path());
            if (!child)
                return child;
            // Indexed anew for each child: the recursive call may have grown the vector, and a
            // reference held across it would dangle.
            nodes[id].entries[it->path().filename().native()] = *child;
        }
        // An error while iterating only ends the loop, so without this check a half-read folder
        // would pass as complete.
        if (ec)
            return fail(path.string() + ": " + ec.message());
        return id;
    }
    if (S_ISLNK(st.st_mode)) {
        node.type = Node::Type::Link;
        std::error_code ec;
        node.bytes = fs::read_symlink(path, ec).native();
        if (ec)
            return fail(path.string() + ": " + ec.message());
    } else if (S_ISREG(st.st_mode)) {
        auto bytes = files.read_file(path);
        if (!bytes)
            return fail(path.string() + ": " + bytes.error().text());
        node.bytes = std::move(bytes).value();
    } else {
        // Sockets, pipes and devices have no node type; one of them fails the whole load.
        return fail(path.string() + ": neither a file, a folder nor a link");
    }
    nodes.push_back(std::move(node));
    return nodes.size() - 1;
}

Status<std::string> write_file_node(const fs::path& path, const Node& node) {
    // O_EXCL makes an existing name an error instead of overwriting it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno_text(path));
    if (!platform::write_all(fd, node.bytes)) {
        ::close(fd);
        return fail(errno_text(path));
    }
    // Set last and on the open descriptor: fchmod ignores the umask, and a read-only mode such as
    // 0444 no longer hinders the writing.
    bool moded = ::fchmod(fd, node.mode) == 0;
    ::close(fd);
    if (!moded)
        return fail(errno_text(path));
    return {};
}

}  // namespace

Result<FileTree, std::string> FileTree::load(const Env& files, const fs::path& root) {
    FileTree tree;
    tree.root_path_ = root;
    auto id = load_node(files, tree.nodes_, root);
    if (!id)
        return fail(std::move(id).error());
    // A root that is itself a link fails here too, even when it points to a folder.
    if (tree.nodes_[0].type != Node::Type::Folder)
        return fail(root.string() + " is not a folder");
    return tree;
}

// The node is only stored; a path reaches it once a folder's entries hold the returned index.
NodeId FileTree::add(Node node) {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
}

Result<std::pair<NodeId, std::string>, std::string> FileTree::parent_of(
    const fs::path& path) const {
    // Compares path text without touching the disk. With the root /g, /g/Data/x.dat gives
    // Data/x.dat, while /g/../h gives ../h and is refused, as is /g itself, which gives "." and
    // has no parent here.
    auto relative = path.lexically_normal().lexically_relative(root_path_);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return fail(path.string() + " lies outside " + root_path_.string());
    NodeId at = root();
    // The last name is split off and not looked up, so the answer also serves a name that does not
    // exist yet.
    auto last = std::prev(relative.end());
    for (auto it = relative.begin(); it != last; ++it) {
        const Node& folder = nodes_[at];
        if (folder.type != Node::Type::Folder)
            return fail(path.string() + ": a component is not a folder");
        auto found = folder.entries.find(it->native());
        if (found == folder.entries.end())
            return fail(path.string() + ": a folder on the way is missing");
        at = found->second;
    }
    // The loop checks each folder before stepping down from it, so the one it ends on still needs
    // its check.
    if (nodes_[at].type != Node::Type::Folder)
        return fail(path.string() + ": its parent is not a folder");
    return std::pair<NodeId, std::string>{at, last->native()};
}

std::optional<NodeId> FileTree::find(const fs::path& path) const {
    // parent_of refuses the root, so it is answered first.
    if (path.lexically_normal() == root_path_.lexically_normal())
        return root();
    auto parent = parent_of(path);
    if (!parent)
        return std::nullopt;
    const auto& entries = nodes_[parent->first].entries;
    auto found = entries.find(parent->second);
    if (found == entries.end())
        return std::nullopt;
    return found->second;
}

Status<std::string> FileTree::write_out() const {
    std::function<Status<std::string>(NodeId, const fs::path&)> write =
        [&](NodeId id, const fs::path& folder) -> Status<std::string> {
        // The first failure stops the walk and leaves what was already written on disk. Two names
        // sharing one node become two separate files.
        for (const auto& [name, child] : nodes_[id].entries) {
            const Node& node = nodes_[child];
            fs::path path = folder / name;
            switch (node.type) {
                case Node::Type::Folder: {
                    if (::mkdir(path.c_str(), 0700) != 0)
                        return fail(errno_text(path));
                    auto inner = write(child, path);
                    if (!inner)
                        return inner;
                    break;
                }
                case Node::Type::Link:
                    if (::symlink(node.bytes.c_str(), path.c_str()) != 0)
                        return fail(errno_text(path));
                    break;
                case Node::Type::File: {
                    auto written = write_file_node(path, node);
                    if (!written)
                        return written;
                    break;
                }
            }
        }
        return {};
    };
    return write(root(), root_path_);
}

std::map<std::string, FileTree::Entry> FileTree::listing() const {
    std::map<std::string, Entry> out;
    std::function<void(NodeId, const fs::path&)> walk = [&](NodeId id, const fs::path& folder) {
        for (const auto& [name, child] : nodes_[id].entries) {
            const Node& node = nodes_[child];
            fs::path path = folder / name;
            if (node.type == Node::Type::Folder) {
                out[path.string()] = {node.type, 0, {}};  // folder permissions are not modelled
                walk(child, path);
            } else {
                out[path.string()] = {node.type, node.mode, node.bytes};
            }
        }
    };
    // Starting from an empty path makes the keys relative, such as Data/Text, so listings of trees
    // under different roots can be compared.
    walk(root(), {});
    return out;
}

Status<std::string> empty_folder(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // remove_all deletes a link itself, not what it points to.
        fs::remove_all(it->path(), ec);
        if (ec)
            return fail(it->path().string() + ": " + ec.message());
    }
    if (ec)
        return fail(root.string() + ": " + ec.message());
    return {};
}

}  // namespace kestova::power_cut
