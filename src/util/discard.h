#pragma once

#include <cstddef>

namespace kestova {

// Drops a result on purpose. `why` says in a word or two why its failure may go unheard ("best
// effort", "a hint", "may have ended"); a string literal, so that every drop says it.
template <class T, std::size_t N>
constexpr void discard(T&& /*result*/, const char (&/*why*/)[N]) noexcept {
    static_assert(N > 1, "say why the result is dropped");
}

}  // namespace kestova
