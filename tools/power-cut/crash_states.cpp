/*
 * Turns a log of file operations into a list of steps and works out which of them a power cut at a
 * given point could lose. RunModel::build replays the log on a live tree, which checks it and
 * yields the steps, then walks the steps backwards to find the flush that makes each one durable.
 * From then on the model is only read: a state is a keep flag for each step before a cut, with
 * some writes cut short, and tree_of applies the kept steps to the nodes as they first were. Step
 * indexes, log indexes and node ids are three separate numberings and must not be mixed.
 */
#include "crash_states.h"

#include <algorithm>
#include <limits>
#include <random>
#include <unordered_map>

#include "util/sha256.h"

namespace kestova::power_cut {

namespace {

using fileops::OperationKind;

// Stands for a flush that does not come. As the largest value it loses every std::min against a
// real operation index and is not below any cut, so no special case is needed where flushes are
// compared.
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
constexpr std::uint64_t kBlock = 4096;

// Overwrites in place and grows the file when the write ends past it, filling a gap with zeros:
// "x" written at offset 4 of "ab" gives a, b, two zero bytes, x. Replay and tree_of share it, so a
// kept write has the same effect in both.
void write_at(std::string& bytes, std::uint64_t offset, std::string_view data) {
    if (bytes.size() < offset + data.size())
        bytes.resize(offset + data.size(), '\0');
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The 4 KiB boundaries of the file strictly inside the write, as lengths of the write kept.
std::vector<std::uint64_t> tear_points(std::uint64_t offset, std::uint64_t length) {
    // A write of 9000 bytes at offset 1000 ends at 10000 and crosses 4096 and 8192, which gives
    // the lengths 3096 and 7192. A write that fills exactly one block gives none, since a boundary
    // at its start or end would keep nothing or all of it.
    std::vector<std::uint64_t> points;
    for (std::uint64_t at = (offset / kBlock + 1) * kBlock; at < offset + length; at += kBlock)
        points.push_back(at - offset);
    return points;
}

}  // namespace

// The nodes are copied into initial_ and the tree into after_ before the argument is moved away.
// The replay then changes after_, while before_ stays as the tree was. The flush search runs last
// because it needs the complete list of steps.
Result<RunModel, std::string> RunModel::build(FileTree before, std::vector<LoggedOperation> log) {
    RunModel model;
    model.log_ = std::move(log);
    model.initial_ = before.nodes();
    model.after_ = before;
    model.before_ = std::move(before);
    if (auto replayed = model.replay(); !replayed) {
        // The last step made tells roughly where the replay stopped. Opening a file makes no step,
        // so up to three log entries from there on are shown.
        std::size_t at = model.steps_.empty() ? 0 : model.steps_.back().op;
        std::string near;
        for (std::size_t i = at; i < model.log_.size() && i < at + 3; ++i)
            near += "\n  " + std::to_string(i) + " " +
                    power_cut::describe(model.log_[i], model.before_.root_path());
        return fail(std::move(replayed).error() + "; after:" + near);
    }
    model.find_covering_flushes();
    return model;
}

// Applies each operation to the live tree and stops at the first one that does not fit. An
// operation adds at most one step, and an open adds none; steps are appended in log order, so
// their op values rise, which the loops that stop at a cut rely on.
Status<std::string> RunModel::replay() {
    FileTree& live = after_;
    std::unordered_map<int, NodeId> open_files;
    // An operation on an open file is resolved through its handle and not its path, because the
    // file may have been renamed or removed since it was opened. A negative handle means that the
    // path is what counts.
    auto node_of = [&](const LoggedOperation& op) -> Result<NodeId, std::string> {
        if (op.handle >= 0) {
            auto found = open_files.find(op.handle);
            if (found == open_files.end())
                return fail("a file not opened through the seam: " + op.path.string());
            return found->second;
        }
        auto found = live.find(op.path);
        if (!found)
            return fail("no such file or folder: " + op.path.string());
        return *found;
    };
    auto create = [&](std::size_t index, const LoggedOperation& op,
                      Node node) -> Result<NodeId, std::string> {
        auto parent = live.parent_of(op.path);
        if (!parent)
            return fail(std::move(parent).error());
        if (live.nodes()[parent->first].entries.count(parent->second))
            return fail("created over an existing name: " + op.path.string());
        // initial_ has to grow together with the live nodes, because tree_of puts it in their
        // place and uses the same ids. The copy is taken now, while a new file is still empty; its
        // contents come later from Data steps.
        initial_.push_back(node);
        NodeId id = live.add(std::move(node));
        // The folder is looked up again here, since adding a node may have moved the others in
        // memory.
        live.nodes()[parent->first].entries[parent->second] = id;
        steps_.push_back({StepKind::Names, index, {{parent->first, parent->second, id}}});
        return id;
    };
    auto remove = [&](std::size_t index, const LoggedOperation& op,
                      Node::Type type) -> Status<std::string> {
        auto parent = live.parent_of(op.path);
        if (!parent)
            return fail(std::move(parent).error());
        auto& entries = live.nodes()[parent->first].entries;
        auto found = entries.find(parent->second);
        if (found == entries.end())
            return fail("removed a missing name: " + op.path.string());
        const Node& node = live.nodes()[found->second];
        // Only folder against non-folder is compared, so a symbolic link passes when a file is to
        // be removed.
        if ((type == Node::Type::Folder) != (node.type == Node::Type::Folder))
            return fail("removed the wrong kind of entry: " + op.path.string());
        if (node.type == Node::Type::Folder && !node.entries.empty())
            return fail("removed a folder that is not empty: " + op.path.string());
        // The name goes but the node stays, so its other hard links and the handles open on it
        // keep working, and the ids of later nodes do not shift.
        entries.erase(found);
        steps_.push_back({StepKind::Names, index, {{parent->first, parent->second, std::nullopt}}});
        return {};
    };

    for (std::size_t index = 0; index < log_.size(); ++index) {
        const LoggedOperation& op = log_[index];
        switch (op.kind) {
            case OperationKind::Create: {
                auto id = create(index, op, Node{Node::Type::File, {}, op.mode, {}});
                if (!id)
                    return fail(std::move(id).error());
                // A handle number that is used again replaces the earlier file here, so later
                // operations reach the newer one.
                open_files[op.handle] = *id;
                break;
            }
            case OperationKind::Open: {
                auto found = live.find(op.path);
                if (!found || live.nodes()[*found].type != Node::Type::File)
                    return fail("opened a missing file: " + op.path.string());
                open_files[op.handle] = *found;
                break;
            }
            case OperationKind::MakeFolder: {
                auto id = create(index, op, Node{Node::Type::Folder, {}, op.mode, {}});
                if (!id)
                    return fail(std::move(id).error());
                break;
            }
            case OperationKind::MakeLink: {
                // A link keeps its target in the bytes of its node, so the target comes with the
                // node and needs no Data step that could be lost separately.
                auto id = create(index, op, Node{Node::Type::Link, op.target.native(), 0777, {}});
                if (!id)
                    return fail(std::move(id).error());
                break;
            }
            case OperationKind::Truncate:
            case OperationKind::Write: {
                auto id = node_of(op);
                if (!id)
                    return fail(std::move(id).error());
                // For a truncation the offset is the new length. The written bytes are not copied
                // into the step; they are read from the log entry when a tree is built.
                Step step{StepKind::Data, index};
                step.node = *id;
                step.offset = op.offset;
                step.truncate = op.kind == OperationKind::Truncate;
                auto& bytes = live.nodes()[*id].bytes;
                if (step.truncate)
                    bytes.resize(op.offset, '\0');
                else
                    write_at(bytes, op.offset, op.data);
                steps_.push_back(std::move(step));
                break;
            }
            case OperationKind::SetMode: {
                auto id = node_of(op);
                if (!id)
                    return fail(std::move(id).error());
                live.nodes()[*id].mode = op.mode;
                Step step{StepKind::Mode, index};
                step.node = *id;
                step.mode = op.mode;
                steps_.push_back(std::move(step));
                break;
            }
            case OperationKind::FlushFile:
            case OperationKind::FlushPath: {
                auto id = node_of(op);
                if (!id)
                    return fail(std::move(id).error());
                // What the node is decides the kind of flush, not which operation was logged:
                // flushing a folder covers names, flushing a file covers data.
                bool folder = live.nodes()[*id].type == Node::Type::Folder;
                Step step{folder ? StepKind::FlushNames : StepKind::FlushData, index};
                step.node = *id;
                steps_.push_back(std::move(step));
                break;
            }
            case OperationKind::SyncFs:
                steps_.push_back({StepKind::FlushAll, index});
                break;
            case OperationKind::Rename: {
                auto from = live.parent_of(op.path);
                auto to = live.parent_of(op.target);
                if (!from || !to)
                    return fail(!from ? from.error() : to.error());
                auto& source = live.nodes()[from->first].entries;
                auto moved = source.find(from->second);
                if (moved == source.end())
                    return fail("renamed a missing name: " + op.path.string());
                // The id is saved first because erasing the entry ends the iterator.
                NodeId id = moved->second;
                auto& dest = live.nodes()[to->first].entries;
                if (auto there = dest.find(to->second); there != dest.end()) {
                    const Node& replaced = live.nodes()[there->second];
                    if (replaced.type == Node::Type::Folder && !replaced.entries.empty())
                        return fail("renamed over a folder that is not empty: " +
                                    op.target.string());
                }
                // Erasing comes before inserting, here and in the order of the two edits, so a
                // rename of a name onto itself leaves the name in place. Both edits belong to one
                // step, which is why a crash keeps or loses the rename as a whole.
                source.erase(moved);
                live.nodes()[to->first].entries[to->second] = id;
                steps_.push_back(
                    {StepKind::Names,
                     index,
                     {{from->first, from->second, std::nullopt}, {to->first, to->second, id}}});
                break;
            }
            case OperationKind::HardLink: {
                auto linked = live.find(op.path);
                auto to = live.parent_of(op.target);
                if (!linked || live.nodes()[*linked].type != Node::Type::File)
                    return fail("linked a missing file: " + op.path.string());
                if (!to)
                    return fail(std::move(to).error());
                auto& entries = live.nodes()[to->first].entries;
                if (entries.count(to->second))
                    return fail("linked over an existing name: " + op.target.string());
                // The second name points to the same node, so a write through either name shows
                // under both.
                entries[to->second] = *linked;
                steps_.push_back({StepKind::Names, index, {{to->first, to->second, *linked}}});
                break;
            }
            case OperationKind::Remove:
                if (auto removed = remove(index, op, Node::Type::File); !removed)
                    return removed;
                break;
            case OperationKind::RemoveFolder:
                if (auto removed = remove(index, op, Node::Type::Folder); !removed)
                    return removed;
                break;
        }
    }
    return {};
}

// A rename within one folder has two edits but yields that folder once; listed twice, it would
// count as two changes when a draw measures the folder's prefix.
std::vector<std::size_t> RunModel::folders_of(const Step& step) const {
    std::vector<std::size_t> folders;
    for (const auto& edit : step.edits) {
        if (std::find(folders.begin(), folders.end(), edit.folder) == folders.end())
            folders.push_back(edit.folder);
    }
    return folders;
}

// Going from the last step to the first, the maps hold the nearest flush that comes later for each
// node. Take operation 0 creating a file, 1 writing it, 2 flushing the file and 3 flushing its
// folder: the write is covered by 2 and the name by 3.
void RunModel::find_covering_flushes() {
    covered_by_.assign(steps_.size(), kNever);
    std::size_t next_all = kNever;
    std::unordered_map<NodeId, std::size_t> next_data;
    std::unordered_map<NodeId, std::size_t> next_names;
    auto next = [](const std::unordered_map<NodeId, std::size_t>& map, NodeId node) {
        auto found = map.find(node);
        return found == map.end() ? kNever : found->second;
    };
    for (std::size_t s = steps_.size(); s-- > 0;) {
        const Step& step = steps_[s];
        switch (step.kind) {
            case StepKind::FlushAll:
                next_all = step.op;
                break;
            case StepKind::FlushData:
                next_data[step.node] = step.op;
                break;
            case StepKind::FlushNames:
                next_names[step.node] = step.op;
                break;
            case StepKind::Data:
                covered_by_[s] = std::min(next_all, next(next_data, step.node));
                break;
            case StepKind::Mode:
                // A file flush is not counted for permissions, so only a syncfs covers this step.
                covered_by_[s] = next_all;
                break;
            case StepKind::Names: {
                // The maximum is the flush that completes the set: with folders flushed at
                // operations 5 and 8 a rename between them is covered at 8, and a folder without a
                // flush yields kNever. A syncfs at 6 would come first and win.
                std::size_t all_folders = 0;
                for (NodeId folder : folders_of(step))
                    all_folders = std::max(all_folders, next(next_names, folder));
                covered_by_[s] = std::min(next_all, all_folders);
                break;
            }
        }
    }
}

bool RunModel::durable(std::size_t step, std::size_t cut) const {
    const StepKind kind = steps_[step].kind;
    if (kind == StepKind::FlushAll || kind == StepKind::FlushData || kind == StepKind::FlushNames)
        return true;
    // A cut of k means that operations 0 to k - 1 are done, so a flush at operation 3 counts from
    // cut 4 on and not at cut 3.
    return covered_by_[step] < cut;
}

// One lost change can spread through a rename between folders: if a change in A is lost, a later
// rename from A to B goes too, and with it the uncovered changes made in B after that rename.
// Durable changes are passed over, so they are neither dropped nor a cause for dropping others.
void RunModel::keep_prefixes(std::size_t cut, std::vector<bool>& kept) const {
    for (bool changed = true; changed;) {
        changed = false;
        std::unordered_map<NodeId, bool> broken;  // a change of the folder was lost
        for (std::size_t s = 0; s < steps_.size() && steps_[s].op < cut; ++s) {
            if (steps_[s].kind != StepKind::Names || durable(s, cut))
                continue;
            auto folders = folders_of(steps_[s]);
            bool after_loss =
                std::any_of(folders.begin(), folders.end(), [&](NodeId f) { return broken[f]; });
            if (kept[s] && after_loss) {
                kept[s] = false;
                changed = true;
            }
            if (!kept[s]) {
                for (NodeId f : folders)
                    broken[f] = true;
            }
        }
    }
}

CrashState RunModel::chosen_state(std::size_t cut, std::string label,
                                  const std::function<bool(const Step&)>& keep) const {
    CrashState state{cut, {}, {}, std::move(label)};
    // One flag is added for each step before the cut, so the position in kept is the index in
    // steps_. The caller's answer is not asked for a durable step.
    for (std::size_t s = 0; s < steps_.size() && steps_[s].op < cut; ++s)
        state.kept.push_back(durable(s, cut) || keep(steps_[s]));
    keep_prefixes(cut, state.kept);
    return state;
}

CrashState RunModel::draw(std::size_t cut, std::size_t number, const StateRule& rule) const {
    // The generator is seeded anew for each draw, so a draw does not depend on how many others
    // were made before it.
    std::seed_seq seed{rule.seed, static_cast<std::uint64_t>(cut),
                       static_cast<std::uint64_t>(number)};
    std::mt19937_64 random(seed);
    // Per folder, how many of its uncovered changes survive.
    std::unordered_map<NodeId, std::size_t> uncovered;
    for (std::size_t s = 0; s < steps_.size() && steps_[s].op < cut; ++s) {
        if (steps_[s].kind == StepKind::Names && !durable(s, cut)) {
            for (NodeId f : folders_of(steps_[s]))
                ++uncovered[f];
        }
    }
    std::unordered_map<NodeId, std::size_t> prefix;
    // Both ends are possible: with three uncovered changes the prefix is 0, 1, 2 or 3 long.
    for (const auto& [folder, count] : uncovered)
        prefix[folder] = std::uniform_int_distribution<std::size_t>(0, count)(random);
    std::unordered_map<NodeId, std::size_t> seen;
    CrashState state{cut, {}, {}, "draw " + std::to_string(number)};
    std::unordered_map<NodeId, std::size_t> last_write;
    for (std::size_t s = 0; s < steps_.size() && steps_[s].op < cut; ++s) {
        const Step& step = steps_[s];
        bool keep = durable(s, cut);
        if (!keep && step.kind == StepKind::Names) {
            keep = true;
            for (NodeId f : folders_of(step)) {
                // The count must advance for both folders of a rename even when the first has
                // already refused it, so the loop does not stop early. With a prefix of 2, the
                // changes numbered 0 and 1 pass and number 2 is lost.
                if (seen[f]++ >= prefix[f])
                    keep = false;
            }
        } else if (!keep) {
            keep = random() & 1;
        }
        state.kept.push_back(keep);
        // A later kept write to the same file replaces the earlier one, so at most one write per
        // file can be cut short. Durable writes are left out because they survive whole.
        if (keep && step.kind == StepKind::Data && !step.truncate && !durable(s, cut))
            last_write[step.node] = s;
    }
    // A rename refused by one folder may have been counted in the prefix of the other, so the
    // later changes there have to be dropped as well. This touches only name changes, so the
    // writes collected above stay valid.
    keep_prefixes(cut, state.kept);
    for (const auto& [node, s] : last_write) {
        auto points = tear_points(steps_[s].offset, log_[steps_[s].op].data.size());
        // A write that crosses no block boundary stays whole; otherwise a coin decides whether it
        // is cut at all.
        if (points.empty() || (random() & 1))
            continue;
        state.torn[s] =
            points[std::uniform_int_distribution<std::size_t>(0, points.size() - 1)(random)];
    }
    return state;
}

// Returns four fixed states and then the random draws. The list may hold equal states, for example
// when every step before the cut is durable; key is there to tell them apart.
std::vector<CrashState> RunModel::states_at(std::size_t cut, const StateRule& rule) const {
    auto names = [](const Step& step) { return step.kind == StepKind::Names; };
    std::vector<CrashState> states;
    states.push_back(chosen_state(cut, "all kept", [](const Step&) { return true; }));
    states.push_back(chosen_state(cut, "all lost", [](const Step&) { return false; }));
    // Permission changes are not names, so they are lost here and kept in the state after it.
    states.push_back(chosen_state(cut, "names kept, data lost", names));
    states.push_back(
        chosen_state(cut, "data kept, names lost", [&](const Step& step) { return !names(step); }));
    for (std::size_t n = 0; n < rule.draws; ++n)
        states.push_back(draw(cut, n, rule));
    return states;
}

// Built from the kept steps and the lengths of cut writes, as in "0,2~4096," for step 0 whole and
// step 2 cut after 4096 bytes. The cut and the flush steps are left out, so a later cut that adds
// nothing but flushes gives the same key.
std::string RunModel::key(const CrashState& state) const {
    std::string text;
    for (std::size_t s = 0; s < state.kept.size(); ++s) {
        const StepKind kind = steps_[s].kind;
        if (!state.kept[s] || kind == StepKind::FlushAll || kind == StepKind::FlushData ||
            kind == StepKind::FlushNames)
            continue;
        text += std::to_string(s);
        if (auto torn = state.torn.find(s); torn != state.torn.end())
            text += "~" + std::to_string(torn->second);
        text += ',';
    }
    return sha256_hex(text);
}

FileTree RunModel::tree_of(const CrashState& state) const {
    FileTree tree = before_;
    // These nodes include the ones created during the run. Such a node cannot be reached by a path
    // until a kept name change puts it in a folder, so data kept for a file whose name was lost
    // does not show.
    tree.nodes() = initial_;
    auto& nodes = tree.nodes();
    for (std::size_t s = 0; s < state.kept.size(); ++s) {
        if (!state.kept[s])
            continue;
        const Step& step = steps_[s];
        switch (step.kind) {
            case StepKind::Names:
                for (const auto& edit : step.edits) {
                    auto& entries = nodes[edit.folder].entries;
                    if (edit.node)
                        entries[edit.name] = *edit.node;
                    else
                        entries.erase(edit.name);
                }
                break;
            case StepKind::Data: {
                auto& bytes = nodes[step.node].bytes;
                // Steps run in log order on whatever the earlier kept steps left. If a file's
                // first write was lost and a later one further on was kept, write_at fills the
                // space between with zeros.
                if (step.truncate) {
                    bytes.resize(step.offset, '\0');
                    break;
                }
                std::string_view data = log_[step.op].data;
                if (auto torn = state.torn.find(s); torn != state.torn.end())
                    data = data.substr(0, torn->second);
                write_at(bytes, step.offset, data);
                break;
            }
            case StepKind::Mode:
                nodes[step.node].mode = step.mode;
                break;
            default:
                break;
        }
    }
    return tree;
}

std::vector<std::string> RunModel::describe(const CrashState& state) const {
    std::vector<std::string> lines;
    lines.push_back("power cut after " + std::to_string(state.cut) + " of " +
                    std::to_string(log_.size()) + " operations (" + state.label + ")");
    // From the last syncfs before the cut: everything earlier is durable.
    std::size_t from = 0;
    // With a cut of 10 and the last syncfs at operation 6, the list starts at 6 and the line above
    // it stands for operations 0 to 5.
    for (std::size_t i = 0; i < state.cut; ++i) {
        if (log_[i].kind == OperationKind::SyncFs)
            from = i;
    }
    if (from > 0)
        lines.push_back("  (" + std::to_string(from) + " earlier operations, all durable)");
    // There is one mark per operation, while the flags are per step, so the step's op is used to
    // find the mark. An operation without a step, such as an open, keeps the "=".
    std::vector<std::string> marks(state.cut, "=");
    for (std::size_t s = 0; s < state.kept.size(); ++s) {
        std::string& mark = marks[steps_[s].op];
        if (!state.kept[s])
            mark = "-";
        else if (state.torn.count(s))
            mark = "~" + std::to_string(state.torn.at(s));
        else if (!durable(s, state.cut) && mark == "=")
            mark = "+";
    }
    for (std::size_t i = from; i < state.cut; ++i) {
        lines.push_back("  " + std::to_string(i) + " " + marks[i] + " " +
                        power_cut::describe(log_[i], before_.root_path()));
    }
    lines.push_back("  (= durable, + kept, - lost, ~n the first n bytes kept)");
    return lines;
}

}  // namespace kestova::power_cut
