/*
 * Converts requests, server messages and event payloads to and from JSON. Incoming text runs
 * through a SAX reader: the parser's callbacks funnel into scalar(), open() and close(), place()
 * grows a nested value, and finish_field() checks and stores each completed member. A response is
 * published when the outermost container closes in good order; until then it stays private, and a
 * failure hands back its text instead. Requests and some events are assembled as text by hand,
 * where member order or the cost of an intermediate object matters.
 */
#include "link/messages.hpp"

#include <array>
#include <limits>
#include <vector>

namespace mabrint::link {
namespace {

using json = nlohmann::json;

// Counts the message's own container, so a kept value may nest 126 containers deep. Skipped
// members are only counted, not built, and are not held to this bound.
constexpr int max_depth = 127;

std::string compact(const json& value) {
    // Replacement instead of an exception: text from the page is valid UTF-8,
    // and writing must not fail on the rare byte that is not.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Both parsers below ask this first because nlohmann's own lexer silently skips the mark. Text
// shorter than three bytes simply compares unequal.
bool starts_with_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

// The order is part of the format: an array message's element number is cast straight to this
// enum, so element 0 is the id and element 4 the error id. The values also serve as bit numbers in
// seen_.
enum class Field { id, cmd, data, error_msg, error_id, skipped };

std::optional<Field> field_of_key(const std::string& key) {
    if (key == "id") return Field::id;
    if (key == "cmd") return Field::cmd;
    if (key == "data") return Field::data;
    if (key == "errorMsg") return Field::error_msg;
    if (key == "errorId") return Field::error_id;
    return std::nullopt;
}

// SAX reader for one server message: nlohmann's DOM would hide repeated keys
// and has no depth bound, both of which decide whether a message is accepted.
class ResponseReader {
public:
    std::optional<WsResponse> response;
    std::string failure = "invalid message";

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool v) { return scalar(json(v)); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return scalar(json(v)); }
    bool string(json::string_t& v) { return scalar(json(std::move(v))); }
    bool binary(json::binary_t&) { return fail("binary value"); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Three cases: inside a skipped member keys are ignored, inside a kept value the key waits in
    // key_ for place(), and at message level it selects the field for the next value. Only the
    // last case checks for repeats.
    bool key(json::string_t& k) {
        if (skip_depth_ > 0) return true;
        if (!stack_.empty()) {
            key_ = std::move(k);
            return true;
        }
        // A member of the message itself.
        const auto field = field_of_key(k);
        if (!field) {
            field_ = Field::skipped;
            return true;
        }
        // One bit per field: cmd is 1, so its bit is 2. Unknown members have returned already and
        // may repeat freely.
        const auto bit = 1u << static_cast<unsigned>(*field);
        if (seen_ & bit) return fail("duplicate field " + k);
        seen_ |= bit;
        field_ = *field;
        return true;
    }

    // A false return stops the parse, so the parser's description stays in failure as the final
    // error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(e.what());
    }

private:
    enum class Top { none, object, array };

    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }

    // The field the next value at message level belongs to.
    bool begin_value() {
        if (top_ == Top::array) {
            if (index_ >= 5) return fail("array message with more than five elements");
            field_ = static_cast<Field>(index_++);
        }
        return true;
    }

    bool scalar(json v) {
        // The order of tests matters: a value inside a skipped container must not reach
        // begin_value(), which would count it as an element of the message.
        if (skip_depth_ > 0) return true;
        if (top_ == Top::none) return fail("message is neither object nor array");
        if (stack_.empty()) {
            if (!begin_value()) return false;
            if (field_ == Field::skipped) return true;
            return finish_field(std::move(v));
        }
        place(std::move(v));
        return true;
    }

    bool open(json container) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (top_ == Top::none) {
            top_ = container.is_object() ? Top::object : Top::array;
            depth_ = 1;
            // An object gets its response in finish_field(), with the first member it keeps.
            if (top_ == Top::array) response_.emplace();
            return true;
        }
        if (stack_.empty()) {
            if (!begin_value()) return false;
            if (field_ == Field::skipped) {
                // From here only nesting is counted, until close() brings this back to 0. For
                // {"x":[[1]]} it goes 1, 2, 1, 0 and nothing is stored.
                skip_depth_ = 1;
                return true;
            }
            value_ = std::move(container);
            stack_.push_back(&value_);
        } else {
            // The stack holds pointers into value_. They stay valid because an array grows only
            // while it is on top, when its earlier elements have already been popped and can be
            // moved by a reallocation.
            stack_.push_back(&place(std::move(container)));
        }
        if (depth_ + static_cast<int>(stack_.size()) > max_depth) return fail("nesting too deep");
        return true;
    }

    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (!stack_.empty()) {
            stack_.pop_back();
            // The outermost container of a member is complete, so it takes the same path as a
            // scalar member would.
            if (stack_.empty()) return finish_field(std::move(value_));
            return true;
        }
        // The message itself ends.
        if (top_ == Top::array && index_ < 4) return fail("array message with fewer than four elements");
        // An array needs no such test: with four elements read, the second has passed as cmd, or
        // the parse has already failed.
        if (top_ == Top::object && !(seen_ & (1u << static_cast<unsigned>(Field::cmd)))) {
            return fail("missing field cmd");
        }
        if (!response_) response_.emplace();
        response_->cmd = std::move(cmd_);
        response = std::move(response_);
        return true;
    }

    json& place(json v) {
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return parent.back();
        }
        // key_ is used up as the value begins, so keys read later inside a nested object may
        // overwrite it.
        json& slot = parent[key_];
        slot = std::move(v);  // a repeated key keeps its later value
        return slot;
    }

    bool finish_field(json v) {
        if (!response_) response_.emplace();
        switch (field_) {
        case Field::id:
            if (v.is_null()) return true;
            // nlohmann reads a whole number without a minus sign as unsigned, so -1, 1.0 and "1"
            // are all refused. 4294967295 still fits, 4294967296 does not.
            if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
                response_->id = static_cast<std::uint32_t>(v.get<std::uint64_t>());
                return true;
            }
            return fail("invalid id");
        case Field::cmd:
            if (!v.is_string()) return fail("cmd is not a string");
            cmd_ = v.get<std::string>();
            seen_ |= 1u << static_cast<unsigned>(Field::cmd);
            return true;
        case Field::data:
            if (!v.is_null()) response_->data = std::move(v);
            return true;
        case Field::error_msg:
            if (v.is_null()) return true;
            if (!v.is_string()) return fail("errorMsg is not a string");
            response_->error_msg = v.get<std::string>();
            return true;
        case Field::error_id:
            if (v.is_null()) return true;
            // A number 17 is kept as "17", an object as its compact text.
            response_->error_id = v.is_string() ? v.get<std::string>() : compact(v);
            return true;
        case Field::skipped:
            return true;
        }
        return true;
    }

    Top top_ = Top::none;
    int depth_ = 0;
    int skip_depth_ = 0;
    unsigned seen_ = 0;
    int index_ = 0;
    Field field_ = Field::skipped;
    std::string key_;
    std::string cmd_;
    json value_;
    std::vector<json*> stack_;
    std::optional<WsResponse> response_;
};

}  // namespace

// Joined by hand because a json object would sort its members to cmd, data, id. A request 7 with
// cmd "ping" and null data gives {"id":7,"cmd":"ping","data":null}.
std::string write_ws_request(const WsRequest& request) {
    std::string out = "{\"id\":";
    out += std::to_string(request.id);
    out += ",\"cmd\":";
    out += compact(json(request.cmd));
    out += ",\"data\":";
    out += compact(request.data);
    out += '}';
    return out;
}

Result<WsResponse> parse_ws_response(std::string_view text) {
    if (starts_with_bom(text)) return make_error("byte-order mark before the message");
    ResponseReader reader;
    // The true makes anything after the message an error, the false does the same for comments.
    const bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false);
    if (!ok || !reader.response) return make_error(reader.failure);
    return std::move(*reader.response);
}

Result<json> parse_json_document(std::string_view text) {
    if (starts_with_bom(text)) return make_error("expected value at line 1, column 1: byte-order mark");
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // The text starts like "[json.exception.parse_error.101] parse error at ...", and the cut
        // falls after the first "] ".
        std::string what = e.what();
        // Keep the reader's description, not its exception id.
        if (const auto end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
            what.erase(0, end + 2);
        }
        return make_error(std::move(what));
    }
}

json ws_message_event(std::int64_t cluster, std::string_view bytes) {
    json data = json::array();
    data.get_ref<json::array_t&>().reserve(bytes.size());
    // The cast keeps high bytes positive: 0xFF becomes 255, not -1.
    for (const char b : bytes) data.push_back(static_cast<std::uint8_t>(b));
    return json{{"cluster", cluster}, {"data", std::move(data)}};
}

json ws_push_event(std::int64_t cluster, const std::string& cmd, const json& data) {
    // Written once, here: the reader hands on thousands of pushes a second,
    // and an event object holding a copy of the data, dumped again on its
    // way to the page, cost it as much as the parse. The text is the one
    // that object dumps to (its members sorted: cluster, cmd, data).
    std::string text = "{\"cluster\":" + std::to_string(cluster) + ",\"cmd\":";
    // Dumping the string as JSON adds the quotes and escapes what is inside, so no cmd can break
    // the surrounding text.
    text += json(cmd).dump(-1, ' ', false, json::error_handler_t::replace);
    text += ",\"data\":";
    text += data.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '}';
    return mabrint::raw_json(text);
}

json ws_push_error_event(std::int64_t cluster, const std::string& cmd, const std::string& error_msg) {
    return json{{"cluster", cluster}, {"cmd", cmd}, {"errorMsg", error_msg}};
}

json ws_heartbeat_event(std::int64_t cluster, std::string_view kind) {
    return json{{"cluster", cluster}, {"kind", std::string(kind)}};
}

// Written as text because a json object would put generation before reason.
json ws_disconnected_event(std::int64_t cluster, const std::string& reason, std::uint64_t generation) {
    // {cluster, reason, generation} in this order.
    return mabrint::raw_json("{\"cluster\":" + std::to_string(cluster) + ",\"reason\":" +
                    json(reason).dump(-1, ' ', false, json::error_handler_t::replace) +
                    ",\"generation\":" + std::to_string(generation) + "}");
}

}  // namespace mabrint::link
