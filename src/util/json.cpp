/*
 * Parses JSON text into nlohmann values and prints them back. parse_with feeds the library's SAX
 * events to a Builder, which places values under the innermost open container. An event that
 * returns false stops the parse, and the Builder's message becomes the JsonError. The public
 * parsers differ in the value type and in how they treat a repeated key.
 */
#include "util/json.h"

#include <set>
#include <vector>

namespace kestova {

namespace {

using nlohmann::detail::error_handler_t;

enum class RepeatedKeys { Refuse, LastWins };

// Builds the DOM like nlohmann's own parser, but tells trailing data apart from other syntax
// errors, stops at kMaxJsonDepth (copying or printing a deeper value would recurse past any
// thread's stack) and, when asked, refuses a key repeated in one object.
template <class BasicJson>
class Builder {
public:
    using number_integer_t = typename BasicJson::number_integer_t;
    using number_unsigned_t = typename BasicJson::number_unsigned_t;
    using number_float_t = typename BasicJson::number_float_t;
    using string_t = typename BasicJson::string_t;
    using binary_t = typename BasicJson::binary_t;

    Builder(BasicJson& root, RepeatedKeys repeated) : root_(root), repeated_(repeated) {}

    bool null() { return add(BasicJson(nullptr)); }
    bool boolean(bool value) { return add(BasicJson(value)); }
    bool number_integer(number_integer_t value) { return add(BasicJson(value)); }
    bool number_unsigned(number_unsigned_t value) { return add(BasicJson(value)); }
    bool number_float(number_float_t value, const string_t&) { return add(BasicJson(value)); }
    bool string(string_t& value) { return add(BasicJson(std::move(value))); }
    bool binary(binary_t& value) { return add(BasicJson(std::move(value))); }

    bool start_object(std::size_t) {
        if (!add(BasicJson(nlohmann::json::value_t::object)))
            return false;
        // Pushed once the object is placed, so keys_ holds one set per open object; arrays have
        // none.
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& name) {
        // LastWins skips the set altogether: the later value then overwrites the earlier one in
        // add.
        if (repeated_ == RepeatedKeys::Refuse && !keys_.back().insert(name).second) {
            error_ = "duplicate key \"" + name + "\"";
            return false;
        }
        pending_key_ = std::move(name);
        return true;
    }
    bool end_object() {
        keys_.pop_back();
        return close();
    }
    bool start_array(std::size_t) { return add(BasicJson(nlohmann::json::value_t::array)); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& failure) {
        std::string what = failure.what();
        // The library reports how many bytes it has read; one less is the offset of the last of
        // them. "1 x" fails after 3 bytes and gives "trailing data at byte 2".
        std::string at = " at byte " + std::to_string(position > 0 ? position - 1 : 0);
        // Tested first: once the root is complete, any further error means trailing data, whatever
        // is wrong with that data itself.
        if (complete_)
            error_ = "trailing data" + at;
        else if (what.find("ill-formed UTF-8") != std::string::npos)
            error_ = "invalid utf-8" + at;
        else if (what.find("surrogate") != std::string::npos)
            error_ = "invalid unicode escape" + at;
        else
            error_ = "syntax error" + at;
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Places a value under its parent (or as the root); containers stay open until closed.
    bool add(BasicJson value) {
        bool container = value.is_object() || value.is_array();
        // Counts the containers already open, so exactly kMaxJsonDepth may nest and the next one
        // fails; scalars are exempt.
        if (container && open_.size() >= kMaxJsonDepth) {
            error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth);
            return false;
        }
        BasicJson* placed = nullptr;
        if (open_.empty()) {
            root_ = std::move(value);
            placed = &root_;
        } else if (open_.back()->is_object()) {
            placed = &(*open_.back())[pending_key_];
            *placed = std::move(value);
        } else {
            open_.back()->push_back(std::move(value));
            placed = &open_.back()->back();
        }
        // A scalar root completes the document at once, while a container root does so in close.
        if (container)
            open_.push_back(placed);
        else if (open_.empty())
            complete_ = true;
        return true;
    }

    // Needs no check for an empty stack, as the parser sends an end event only after its start.
    bool close() {
        open_.pop_back();
        if (open_.empty())
            complete_ = true;
        return true;
    }

    BasicJson& root_;
    RepeatedKeys repeated_;
    // Open containers from the root inwards. The pointers stay valid because a parent gains no
    // element while its child is open, so its storage doesn't move.
    std::vector<BasicJson*> open_;
    std::vector<std::set<string_t>> keys_;
    // The last key read, waiting for its value. A nested object may overwrite it, since the outer
    // value was already placed when that object opened.
    string_t pending_key_;
    bool complete_ = false;
    std::string error_;
};

template <class BasicJson>
Result<BasicJson, JsonError> parse_with(std::string_view text, RepeatedKeys repeated) {
    BasicJson root;
    Builder<BasicJson> builder(root, repeated);
    // The final true makes the parser demand the end of input after the value; without it trailing
    // data would pass unnoticed.
    bool ok = BasicJson::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, true);
    if (!ok) {
        std::string message = builder.error().empty() ? "syntax error" : builder.error();
        return fail(JsonError{std::move(message)});
    }
    return root;
}

// An indent of -1 puts everything on one line. Invalid UTF-8 is printed as U+FFFD instead of
// throwing, and valid non-ASCII text is written unescaped.
template <class BasicJson>
std::string dump_with(const BasicJson& value, int indent) {
    return value.dump(indent, ' ', false, error_handler_t::replace);
}

}  // namespace

std::string dump_compact(const Json& value) {
    return dump_with(value, -1);
}
std::string dump_compact(const OrderedJson& value) {
    return dump_with(value, -1);
}
std::string dump_pretty(const Json& value, int indent) {
    return dump_with(value, indent);
}
std::string dump_pretty(const OrderedJson& value, int indent) {
    return dump_with(value, indent);
}

Result<Json, JsonError> parse_json_strict(std::string_view text) {
    return parse_with<Json>(text, RepeatedKeys::Refuse);
}

Result<OrderedJson, JsonError> parse_ordered_json_strict(std::string_view text) {
    return parse_with<OrderedJson>(text, RepeatedKeys::Refuse);
}

Result<Json, JsonError> parse_json(std::string_view text) {
    return parse_with<Json>(text, RepeatedKeys::LastWins);
}

// Null stands alike for a value that is no object, a missing key and a member that is no string.
// The pointer leads into `value`, so it must not outlive it or a change to that member.
const std::string* string_member(const Json& value, const char* key) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace kestova
