#pragma once

#include <cstddef>

namespace kestova {

// Helper threads that decoders start beside the thread that reads, counted for the whole
// process: members decoded at the same time never start more helpers than there are processors.
class DecodeThreads {
public:
    // Slots held until the lease goes.
    class Lease {
    public:
        Lease() = default;
        explicit Lease(std::size_t count) : count_(count) {}
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        std::size_t count() const { return count_; }

    private:
        std::size_t count_ = 0;
    };

    // Up to `wanted` slots; fewer, or none, while other decoders hold them.
    static Lease take(std::size_t wanted);
};

}  // namespace kestova
