#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kestova {

// Deflate64 is deflate with a 64 KiB window, length code 285 meaning 3 + 16 extra bits, and
// distance codes 30 and 31.
enum class DeflateVariant { Deflate, Deflate64 };

enum class InflateErrorKind {
    BadBlockType,
    BadStoredLength,
    BadCodeLengths,
    BadSymbol,
    DistanceTooFar,
    Truncated,
    TooLarge,
};

struct InflateError {
    InflateErrorKind kind = InflateErrorKind::Truncated;
    std::string text() const;
};

// Decodes one raw deflate stream held whole in memory. The input must outlive the inflater.
class Inflater {
public:
    Inflater(std::span<const std::uint8_t> input, DeflateVariant variant);
    ~Inflater();
    Inflater(Inflater&&) noexcept;
    Inflater& operator=(Inflater&&) noexcept;

    // The next decoded bytes, valid until the next call; empty once the stream has ended.
    Result<std::span<const std::uint8_t>, InflateError> next();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole stream at once; fails with TooLarge past `max_output` bytes.
Result<std::string, InflateError> inflate_all(std::string_view input, DeflateVariant variant,
                                              std::size_t max_output);

}  // namespace kestova
