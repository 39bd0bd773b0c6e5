#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace kestova {

// One answer of a command: a JSON value, an error text (sent to the page as a plain JSON
// string), or raw bytes. `NoAnswer` is for a body after which the process ends (restart,
// update): the command then gets no answer at all.
class Reply {
public:
    enum class Kind { Value, Error, Bytes, NoAnswer };

    static Reply value(OrderedJson v) { return Reply(Kind::Value, std::move(v), {}); }
    static Reply value(const Json& v) { return Reply(Kind::Value, OrderedJson(v), {}); }
    static Reply value(std::nullptr_t) { return Reply(Kind::Value, nullptr, {}); }
    static Reply error(std::string text) { return Reply(Kind::Error, nullptr, std::move(text)); }
    static Reply bytes(std::string data) { return Reply(Kind::Bytes, nullptr, std::move(data)); }
    static Reply no_answer() { return Reply(Kind::NoAnswer, nullptr, {}); }

    Kind kind() const { return kind_; }
    const OrderedJson& json() const { return json_; }
    // The error text for Kind::Error, the bytes for Kind::Bytes.
    const std::string& text() const { return text_; }

private:
    Reply(Kind kind, OrderedJson json, std::string text)
        : kind_(kind), json_(std::move(json)), text_(std::move(text)) {}
    Kind kind_;
    OrderedJson json_;
    std::string text_;
};

namespace detail {

// A value as the page reads it: JSON as it is, anything else made JSON.
template <class T>
Reply value_reply(T value) {
    if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson>) {
        return Reply::value(std::move(value));
    } else {
        return Reply::value(Json(std::move(value)));
    }
}

}  // namespace detail

// The answer of a body's result: the text the command chooses for its typed error, or what
// `on_value` makes of its value.
template <class T, class E, class TextOf, class OnValue>
Reply reply_of(Result<T, E> result, TextOf text_of, OnValue on_value) {
    if (!result) {
        return Reply::error(text_of(result.error()));
    }
    if constexpr (std::is_void_v<T>) {
        return on_value();
    } else {
        return on_value(std::move(result).value());
    }
}

// The same, with the value as JSON (null for a Status).
template <class T, class E, class TextOf>
Reply reply_of(Result<T, E> result, TextOf text_of) {
    if constexpr (std::is_void_v<T>) {
        return reply_of(std::move(result), std::move(text_of),
                        [] { return Reply::value(nullptr); });
    } else {
        return reply_of(std::move(result), std::move(text_of),
                        [](T value) { return detail::value_reply(std::move(value)); });
    }
}

}  // namespace kestova
