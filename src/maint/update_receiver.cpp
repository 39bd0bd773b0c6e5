#include "maint/update_receiver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace kestova {

namespace {

constexpr std::size_t kHugePageThreshold = std::size_t{8} << 20;
// The hasher wakes once this much is waiting, not once per chunk.
constexpr std::size_t kHashBatch = std::size_t{1} << 20;

// The buffer is filled once and read twice (digest, file): backed by huge pages where the
// system offers them, a large package costs a few hundred page faults, not tens of thousands.
void advise_huge_pages(const std::string& buffer) {
    if (buffer.capacity() < kHugePageThreshold) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto begin = (start + page - 1) & ~(page - 1);
    const auto end = (start + buffer.capacity()) & ~(page - 1);
    if (end > begin) {
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace

UpdateReceiver::UpdateReceiver(MinisignVerifier& verifier) : verifier_(verifier) {
    try {
        hasher_ = std::thread([this] { hash_arrived(); });
    } catch (const std::system_error&) {
        // No thread to spare: append() hashes each chunk itself.
    }
}

UpdateReceiver::~UpdateReceiver() {
    stop_hashing();
}

void UpdateReceiver::reserve(std::size_t bytes) {
    if (bytes > package_.capacity()) {
        grow(bytes);
    }
}

void UpdateReceiver::append(std::string_view chunk) {
    if (package_.size() + chunk.size() > package_.capacity()) {
        // Doubling: a package of unannounced length is copied a few times at most.
        grow(std::max(package_.size() + chunk.size(), 2 * package_.capacity()));
    }
    // Past arrived_: the hasher never reads these bytes while they are written.
    package_.append(chunk);
    if (!hasher_.joinable()) {
        verifier_.update(chunk);
        return;
    }
    bool batch_ready = false;
    {
        std::lock_guard lock(mutex_);
        base_ = package_.data();
        arrived_ = package_.size();
        batch_ready = arrived_ - hashed_ >= kHashBatch;
    }
    if (batch_ready) {
        changed_.notify_all();
    }
}

void UpdateReceiver::grow(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !hashing_; });
    package_.reserve(bytes);
    advise_huge_pages(package_);
    base_ = package_.data();
}

void UpdateReceiver::hash_arrived() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return arrived_ - hashed_ >= kHashBatch || ending_; });
        if (arrived_ == hashed_) {
            return;
        }
        const std::string_view piece(base_ + hashed_, arrived_ - hashed_);
        hashing_ = true;
        lock.unlock();
        verifier_.update(piece);
        lock.lock();
        hashed_ += piece.size();
        hashing_ = false;
        changed_.notify_all();
    }
}

void UpdateReceiver::stop_hashing() {
    if (!hasher_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    hasher_.join();
}

std::string UpdateReceiver::finish() {
    stop_hashing();
    return std::move(package_);
}

}  // namespace kestova
