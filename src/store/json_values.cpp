/*
 * Turns the exceptions of the nlohmann reader and writer into Result errors and adds two refusals
 * of its own, for a byte-order mark and for numbers JSON cannot carry. Text comes in through
 * parse_json_text and goes out through compact_json_text, append_json_string writes a single
 * string into the caller's buffer, and json_equal compares two values already parsed. The
 * functions share no state, and the two recursive walks go as deep as the value is nested.
 */
#include "store/json_values.hpp"

#include <cmath>
#include <cstdint>

namespace mabrint::store {

using nlohmann::json;

namespace {

// nlohmann prefixes its messages with "[json.exception.<kind>.<id>] "; the
// page sees only what follows.
std::string reader_message(const std::exception& e) {
    // The view points into the exception's own text, so the remainder is copied out before the
    // exception goes. Text that lacks the bracket or the "] " after it is kept whole.
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
        auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

// Goes through arrays and objects depth first and stops at the first NaN or infinity; integers,
// strings, booleans and null pass by the default branch.
bool all_numbers_finite(const json& value) {
    switch (value.type()) {
        case json::value_t::number_float: return std::isfinite(value.get_ref<const json::number_float_t&>());
        case json::value_t::array:
            for (const auto& element : value.get_ref<const json::array_t&>())
                if (!all_numbers_finite(element)) return false;
            return true;
        case json::value_t::object:
            for (const auto& [key, member] : value.get_ref<const json::object_t&>())
                if (!all_numbers_finite(member)) return false;
            return true;
        default: return true;
    }
}

}  // namespace

Result<json> parse_json_text(std::string_view text) {
    // One byte is enough to test, since no JSON value can begin with 0xEF. The cast matters where
    // char is signed: there the byte would read as -17 and never match.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF)
        return make_error("parse error at line 1, column 1: syntax error while parsing value - byte-order mark not allowed");
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        return make_error(reader_message(e));
    }
}

Result<std::string> compact_json_text(const json& value) {
    // Has to come before dump, which writes null for such numbers without raising an error.
    if (!all_numbers_finite(value)) return make_error("NaN and infinity cannot be written as JSON numbers");
    try {
        return value.dump();
    } catch (const json::exception& e) {
        return make_error(reader_message(e));
    }
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

bool json_equal(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) {
            return a.is_number_float() && b.is_number_float() &&
                   a.get_ref<const json::number_float_t&>() == b.get_ref<const json::number_float_t&>();
        }
        // Both integers; a negative signed value never equals an unsigned one.
        bool a_neg = a.is_number_unsigned() ? false : a.get<std::int64_t>() < 0;
        bool b_neg = b.is_number_unsigned() ? false : b.get<std::int64_t>() < 0;
        // Signs are settled before any conversion: read as unsigned, -1 would become
        // 18446744073709551615 and equal that very number.
        if (a_neg != b_neg) return false;
        if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    // Types can be compared only after the number branch, because the same integer may be held as
    // signed in one value and unsigned in the other.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::value_t::null: return true;
        case json::value_t::boolean: return a.get<bool>() == b.get<bool>();
        case json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case json::value_t::array: {
            const auto& x = a.get_ref<const json::array_t&>();
            const auto& y = b.get_ref<const json::array_t&>();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!json_equal(x[i], y[i])) return false;
            return true;
        }
        case json::value_t::object: {
            const auto& x = a.get_ref<const json::object_t&>();
            const auto& y = b.get_ref<const json::object_t&>();
            if (x.size() != y.size()) return false;
            // Objects are maps sorted by key, so walking both in step pairs equal keys; the size
            // check above keeps j from running past its end.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !json_equal(i->second, j->second)) return false;
            return true;
        }
        default: return false;  // binary values never come from JSON text
    }
}

}  // namespace mabrint::store
