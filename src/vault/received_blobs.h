#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"
#include "vault/layout.h"
#include "vault/store_lock.h"

namespace kestova {

class Env;
class StageTrace;

// The blobs one run received and checked against their names, waiting unflushed as
// "{name}.part" in one package folder. A blob takes its name only after a flush of the folder's
// file system that came after its last write, so a power cut never leaves a name over bytes the
// device does not hold; until then its ".part" file is what the placement copies from. Holds the
// store's shared lock from its making to its end, so no pruning, verification or clearing removes
// a waiting blob; made and ended on one thread.
class ReceivedBlobs {
public:
    // For the folder package_dir(package_id) makes; without it every download fails with its
    // error. The blobs are written and named through `env`; the naming is a stage of `stages`.
    ReceivedBlobs(std::int64_t package_id, Env& env, const StageTrace& stages);
    // Whatever still waits is flushed and named; when the flush fails it is removed instead.
    ~ReceivedBlobs();
    ReceivedBlobs(const ReceivedBlobs&) = delete;
    ReceivedBlobs& operator=(const ReceivedBlobs&) = delete;

    const Result<std::filesystem::path, VaultError>& folder() const { return folder_; }
    Env& files() const { return env_; }

    // Any thread: the blob's ".part" file is whole and its digest is its name.
    void add(std::string_view name);

    // After a flush of the folder's file system that came after every add(): each waiting blob
    // takes its name. A blob whose file went meanwhile (discarded by the placement) is passed
    // over; one that cannot be renamed stays a ".part" file, which the next start removes.
    void name_flushed();
    // The flush, then the naming.
    Status<IoError> flush_and_name();

private:
    using Name = std::array<char, 64>;

    Result<std::filesystem::path, VaultError> folder_;
    Env& env_;
    const StageTrace& stages_;
    PartFileWriting writing_;
    std::mutex mutex_;
    // In blocks rather than one array that copies itself as it grows: one name for each blob of
    // the package.
    std::deque<Name> waiting_;
};

}  // namespace kestova
