#pragma once

#include <mutex>
#include <shared_mutex>

namespace kestova {

// Keeps pruning, verification and clearing away from a download's ".part" file: a download
// holds the shared side from creating its ".part" file until the rename, and whoever deletes a
// ".part" file (or the whole vault) holds the exclusive side. A ".part" file seen under the
// exclusive side is therefore always the remains of a download that ended.
class StoreLock {
public:
    static std::shared_mutex& mutex();
};

using PartFileWriting = std::shared_lock<std::shared_mutex>;
using PartFileRemoval = std::unique_lock<std::shared_mutex>;

}  // namespace kestova
