#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kestova {

// Keys in byte order: objects the back end builds key by key.
using Json = nlohmann::json;
// Keys in the order they were added: structures whose order is declared.
using OrderedJson = nlohmann::ordered_json;

// Compact text; invalid UTF-8 inside strings is replaced with U+FFFD rather than throwing.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// Pretty text with the given indent (invalid UTF-8 replaced the same way).
std::string dump_pretty(const Json& value, int indent = 2);
std::string dump_pretty(const OrderedJson& value, int indent = 2);

// The string under `key` when `value` is an object holding one there, else null.
const std::string* string_member(const Json& value, const char* key);

// Why a strict read refused its input; text() is a short English phrase.
struct JsonError {
    std::string message;
    const std::string& text() const { return message; }
};

// No reader builds a value nested deeper than this (arrays and objects), so copying, comparing
// or printing a value read from outside never recurses further.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Strict readers: one JSON value, nothing but white space after it, no object with a repeated
// key, valid UTF-8, at most kMaxJsonDepth levels. Never throw.
Result<Json, JsonError> parse_json_strict(std::string_view text);
Result<OrderedJson, JsonError> parse_ordered_json_strict(std::string_view text);

// Lenient reader: the same, except that the last of repeated keys wins. Never throws.
Result<Json, JsonError> parse_json(std::string_view text);

}  // namespace kestova
