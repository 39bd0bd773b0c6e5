#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_tree.h"
#include "operation_log.h"
#include "util/result.h"

// The states a power cut can leave of a logged run, by the rules of ext4's default ordered mode
// (data=ordered), taken conservatively: nothing is assumed that the file system does not promise.
//
// Durable: an operation is kept by every crash after a flush that covers it has completed.
//   - syncfs covers every earlier operation.
//   - fdatasync of a file covers its earlier writes and truncations (data and size), but neither
//     its name in a folder nor its permissions.
//   - fdatasync of a folder covers the earlier changes of that folder's names (creates, mkdirs,
//     links, renames into or out of it, unlinks, rmdirs).
//   - a rename from one folder into another is covered once both folders are.
// Lost: of the operations not yet covered, a crash may lose any, within these bounds.
//   - The names of one folder change in order: what survives of its uncovered changes is a prefix
//     of them. Folders are independent of one another, which is stricter than ext4 (its journal
//     commits all metadata in order). A rename between folders survives in both or in neither.
//   - The uncovered writes and truncations of a file are independent: any subset survives, in
//     order, and the last write kept may be cut at a 4 KiB boundary of the file. A lost write
//     leaves the bytes that were there before (ordered mode never shows stale blocks).
//   - A permission change not followed by syncfs may be lost.
//   - Data and names are independent: a rename may survive while the data written to the renamed
//     file is lost. ext4's auto_da_alloc, which writes such data before a rename that replaces a
//     file, is not relied on; nor is the commit of all metadata that ext4's fsync does.
//
// States tried per cut point (the first k operations done, k = 0 .. n): everything kept (what a
// stopped process leaves), everything uncovered lost, the names kept and the data lost, the data
// kept and the names lost, and `draws` random states (per folder a prefix length, per write,
// truncation or permission change a coin, the last write kept of a file cut at a random 4 KiB
// boundary with one chance in two) from a generator seeded with (seed, k, draw number). A state
// met before, at any cut point, is not tried again.
namespace kestova::power_cut {

struct CrashState {
    std::size_t cut = 0;                        // operations done before the power went
    std::vector<bool> kept;                     // per step before the cut: survives the crash
    std::map<std::size_t, std::uint64_t> torn;  // write step -> bytes of it kept
    std::string label;
};

struct StateRule {
    std::size_t draws = 4;
    std::uint64_t seed = 1;
};

class RunModel {
public:
    // Replays the log on the tree as it was before the run. Fails when the log does not fit it
    // (an operation the seam did not tell, or one the model does not know).
    static Result<RunModel, std::string> build(FileTree before, std::vector<LoggedOperation> log);

    std::size_t operation_count() const { return log_.size(); }
    const std::vector<LoggedOperation>& log() const { return log_; }
    // The tree after every operation, to be compared with the disk after the run.
    const FileTree& after() const { return after_; }

    std::vector<CrashState> states_at(std::size_t cut, const StateRule& rule) const;
    // A state of the cut chosen step by step: `keep` answers for every step not yet covered; the
    // names of each folder are then cut back to the longest prefix the answers allow.
    struct Step;
    CrashState chosen_state(std::size_t cut, std::string label,
                            const std::function<bool(const Step&)>& keep) const;
    // Equal for two states that leave the same tree.
    std::string key(const CrashState& state) const;
    FileTree tree_of(const CrashState& state) const;
    // Every operation up to the cut, marked durable, kept, cut short or lost.
    std::vector<std::string> describe(const CrashState& state) const;

    enum class StepKind { Names, Data, Mode, FlushData, FlushNames, FlushAll };
    struct Edit {
        NodeId folder;
        std::string name;
        std::optional<NodeId> node;  // none: the name goes
    };
    struct Step {
        StepKind kind;
        std::size_t op;            // index in the log
        std::vector<Edit> edits;   // Names
        NodeId node = 0;           // Data, Mode, FlushData, FlushNames
        bool truncate = false;     // Data: cut to `offset` instead of writing
        std::uint64_t offset = 0;  // Data
        mode_t mode = 0;           // Mode
    };
    const std::vector<Step>& steps() const { return steps_; }
    // Whether the step is covered by a flush done within the first `cut` operations.
    bool durable(std::size_t step, std::size_t cut) const;

private:
    RunModel() = default;
    Status<std::string> replay();
    void find_covering_flushes();
    std::vector<std::size_t> folders_of(const Step& step) const;
    CrashState draw(std::size_t cut, std::size_t number, const StateRule& rule) const;
    // Keeps of each folder's uncovered name changes only those before the first one not kept.
    void keep_prefixes(std::size_t cut, std::vector<bool>& kept) const;

    std::vector<LoggedOperation> log_;
    FileTree before_;
    FileTree after_;
    std::vector<Node> initial_;  // every node as it was before the run or as it was created
    std::vector<Step> steps_;
    std::vector<std::size_t> covered_by_;  // per step: the op index of its covering flush
};

}  // namespace kestova::power_cut
