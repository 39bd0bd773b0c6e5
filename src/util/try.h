#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace kestova {

namespace detail {

template <class T, class E>
T release_value(Result<T, E>&& result) {
    return std::move(result).value();
}
template <class E>
void release_value(Result<void, E>&&) {}

template <class E>
std::decay_t<E> same_error(E&& error) {
    return std::forward<E>(error);
}

}  // namespace detail

// A converter for TRY where the enclosing function's error is the display text.
template <class E>
std::string text_of(const E& error) {
    return error.text();
}

}  // namespace kestova

// The one way to pass an error on: `auto file = TRY(open_file(path));` is the value, or returns
// the error from the enclosing function; `TRY(write(...));` for a Status. `TRY(expr, convert)`
// returns `fail(convert(error))`, for a function whose error type differs. A GCC/Clang statement
// expression, so that the value can be used inside an expression.
#define TRY(...) \
    KESTOVA_TRY_PICK(__VA_ARGS__, KESTOVA_TRY_CONVERTED, KESTOVA_TRY_SAME, )(__VA_ARGS__)
#define KESTOVA_TRY_PICK(first, second, chosen, ...) chosen
#define KESTOVA_TRY_SAME(expression) \
    KESTOVA_TRY_CONVERTED(expression, ::kestova::detail::same_error)
#define KESTOVA_TRY_CONVERTED(expression, convert)                                  \
    __extension__({                                                                 \
        auto kestova_try_result = (expression);                                     \
        if (!kestova_try_result)                                                    \
            return ::kestova::fail(convert(std::move(kestova_try_result).error())); \
        ::kestova::detail::release_value(std::move(kestova_try_result));            \
    })
