#include "maint/update_receiver.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "util/discard.h"

namespace kestova {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The hasher wakes once this much is waiting, not once per chunk.
constexpr std::size_t kHashBatch = std::size_t{1} << 20;

}  // namespace

UpdatePackage::~UpdatePackage() {
    if (data_ != nullptr) {
        ::munmap(data_, capacity_);
    }
}

UpdatePackage::UpdatePackage(UpdatePackage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

UpdatePackage& UpdatePackage::operator=(UpdatePackage&& other) noexcept {
    UpdatePackage taken(std::move(other));  // what this held goes with it
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
    return *this;
}

void UpdatePackage::reserve(std::size_t bytes) {
    if (bytes <= capacity_) {
        return;
    }
    // Whole huge pages: the buffer is filled once and read twice (digest, file), and backed by
    // huge pages where the system offers them a large package costs a few hundred page faults,
    // not tens of thousands.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* grown = data_ == nullptr ? ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, rounded, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
        throw std::bad_alloc();
    }
    discard(::madvise(grown, rounded, MADV_HUGEPAGE), "a hint");
    data_ = static_cast<char*>(grown);
    capacity_ = rounded;
}

void UpdatePackage::append(std::string_view chunk) {
    if (chunk.empty()) {
        return;
    }
    std::memcpy(data_ + size_, chunk.data(), chunk.size());
    size_ += chunk.size();
}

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
        base_ = package_.bytes().data();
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
    base_ = package_.bytes().data();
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

UpdatePackage UpdateReceiver::finish() {
    stop_hashing();
    return std::move(package_);
}

}  // namespace kestova
