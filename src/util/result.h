#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestova {

// The error half of a Result, so that `return fail(Error::Foo);` reads well at a call site.
template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

// A value or an error. Errors are values: each module has its own error type with a `text()`
// (or `describe_...`) that gives its display text.
template <class T, class E>
class [[nodiscard]] Result {
public:
    using Value = T;
    using Error = E;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
    // A narrower error passed on into a wider one that wraps it (a command's error holding the
    // request's), so that TRY needs no converter there.
    template <class F,
              class = std::enable_if_t<!std::is_same_v<F, E> && std::is_convertible_v<F, E>>>
    Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Result> &&
                                                !std::is_same_v<std::decay_t<U>, T>>>
    Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& {
        assert(!ok());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(state_));
    }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using Value = void;
    using Error = E;

    Result() = default;
    Result(Failure<E> failure) : error_(std::move(failure.error)), failed_(true) {}
    template <class F,
              class = std::enable_if_t<!std::is_same_v<F, E> && std::is_convertible_v<F, E>>>
    Result(Failure<F> failure) : error_(E(std::move(failure.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const E& error() const& {
        assert(failed_);
        return error_;
    }
    E&& error() && {
        assert(failed_);
        return std::move(error_);
    }

private:
    E error_{};
    bool failed_ = false;
};

template <class E>
using Status = Result<void, E>;

}  // namespace kestova
