#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "maint/minisign.h"

namespace kestova {

// A received package in memory of its own: page-aligned, so that it can be written to a file
// without passing through the page cache.
class UpdatePackage {
public:
    UpdatePackage() = default;
    ~UpdatePackage();
    UpdatePackage(UpdatePackage&& other) noexcept;
    UpdatePackage& operator=(UpdatePackage&& other) noexcept;

    std::string_view bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Room for `bytes`, keeping what is held; throws std::bad_alloc when there is none.
    void reserve(std::size_t bytes);
    // Within capacity().
    void append(std::string_view chunk);

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Receives an update package into one buffer while a thread of its own hashes what has
// arrived, so that the digest is complete when the last byte is and the receiving thread
// only copies.
class UpdateReceiver {
public:
    explicit UpdateReceiver(MinisignVerifier& verifier);
    ~UpdateReceiver();  // waits for the hasher
    UpdateReceiver(const UpdateReceiver&) = delete;
    UpdateReceiver& operator=(const UpdateReceiver&) = delete;

    // Room for `bytes` in one allocation.
    void reserve(std::size_t bytes);
    void append(std::string_view chunk);
    std::size_t size() const { return package_.size(); }
    // Waits until every byte is hashed; the package.
    UpdatePackage finish();

private:
    void grow(std::size_t bytes);
    void hash_arrived();
    void stop_hashing();

    MinisignVerifier& verifier_;
    UpdatePackage package_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: the hasher reads [hashed_, arrived_) from base_ and never touches
    // package_ itself; the buffer moves only while it is not hashing.
    const char* base_ = nullptr;
    std::size_t arrived_ = 0;
    std::size_t hashed_ = 0;
    bool hashing_ = false;
    bool ending_ = false;
    std::thread hasher_;
};

}  // namespace kestova
