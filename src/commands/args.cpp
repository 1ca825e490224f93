/*
 * Reads typed arguments out of a command's JSON payload and refuses the call with a descriptive
 * exception when one is missing or of the wrong type. Every reader goes through member(), which
 * finds the key and settles absence and null; the reader then checks the type and converts.
 * Optional readers first ask whether a value is there and then hand over to the required reader,
 * so both give the same type errors. No type is coerced from text.
 */
#include <limits>

#include "commands/command_table.hpp"

namespace mabrint::commands {


namespace {

const char* kind_of(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "an integer";
        case nlohmann::json::value_t::number_float: return "a floating-point number";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

// The replace handler keeps dump() from throwing on ill-formed UTF-8, which would hide the real
// refusal. Long values are cut to 61 bytes plus three dots, so at most 64 bytes are quoted.
std::string found(const nlohmann::json& v) {
    std::string text = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > 64) text = text.substr(0, 61) + "...";
    return std::string(kind_of(v)) + " `" + text + "`";
}

// The unsigned test must come first, because is_number_integer() is also true for unsigned values.
// Without it, 9223372036854775808 would turn negative instead of being refused. Floats are refused
// even when whole, such as 1.0.
bool read_int64(const nlohmann::json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return true;
    }
    return false;
}

bool read_uint64(const nlohmann::json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return true;
    }
    // The parser stores non-negative integers as unsigned, but JSON built from a C++ int is
    // signed; this branch accepts 5 from either source and refuses -1.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(v.get<std::int64_t>());
        return true;
    }
    return false;
}

}  // namespace

Args::Args(std::string command, std::shared_ptr<const nlohmann::json> payload)
    : command_(std::move(command)), payload_(std::move(payload)) {}

// Always throws. Callers rely on that: they dereference or convert right after the check without
// returning.
void Args::refuse(const char* key, const std::string& why) const {
    throw CommandFailure{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why};
}

// Returns null only for an optional key that is absent or explicitly null. A required key holding
// null is returned as found, so the type check reports it as null, not as missing. A payload that
// is no object is refused even for optional keys. The pointer leads into the payload, so it must
// not outlive it.
const nlohmann::json* Args::member(const char* key, bool optional) const {
    if (!payload_ || !payload_->is_object())
        refuse(key, "command " + command_ + " expected a value for key " + key +
                        " but the call carried no JSON object of arguments");
    auto it = payload_->find(key);
    if (it == payload_->end() || (optional && it->is_null())) {
        if (optional) return nullptr;
        refuse(key, "command " + command_ + " missing required key " + key);
    }
    return &*it;
}

std::string Args::text(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    if (!v.is_string()) refuse(key, "invalid type: " + found(v) + ", expected a string");
    return v.get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) const {
    if (!member(key, true)) return std::nullopt;
    return text(key);
}

std::int64_t Args::integer(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    std::int64_t out = 0;
    if (!read_int64(v, out)) refuse(key, "invalid type: " + found(v) + ", expected a 64-bit signed integer");
    return out;
}

std::optional<std::int64_t> Args::optional_integer(const char* key) const {
    if (!member(key, true)) return std::nullopt;
    return integer(key);
}

std::uint64_t Args::unsigned_integer(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    std::uint64_t out = 0;
    if (!read_uint64(v, out)) refuse(key, "invalid type: " + found(v) + ", expected a 64-bit unsigned integer");
    return out;
}

std::optional<std::uint64_t> Args::optional_unsigned(const char* key) const {
    if (!member(key, true)) return std::nullopt;
    return unsigned_integer(key);
}

// Integers are accepted too and converted; beyond 2^53 the double may be rounded.
double Args::number(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    if (!v.is_number()) refuse(key, "invalid type: " + found(v) + ", expected a number");
    return v.get<double>();
}

bool Args::boolean(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    if (!v.is_boolean()) refuse(key, "invalid type: " + found(v) + ", expected a boolean");
    return v.get<bool>();
}

std::optional<bool> Args::optional_bool(const char* key) const {
    if (!member(key, true)) return std::nullopt;
    return boolean(key);
}

// A required key with an explicit null passes here and gives a null value, while optional_json()
// turns the same null into nullopt.
nlohmann::json Args::json(const char* key) const { return *member(key, false); }

std::optional<nlohmann::json> Args::optional_json(const char* key) const {
    const nlohmann::json* v = member(key, true);
    if (!v) return std::nullopt;
    return *v;
}

std::vector<std::string> Args::text_list(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    if (!v.is_array()) refuse(key, "invalid type: " + found(v) + ", expected a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // One wrong element refuses the whole list, and the message quotes that element, not the
        // array.
        if (!e.is_string()) refuse(key, "invalid type: " + found(e) + ", expected a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::vector<nlohmann::json> Args::json_list(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    if (!v.is_array()) refuse(key, "invalid type: " + found(v) + ", expected a sequence");
    // Elements are copied unchecked, so a list may mix types and hold nulls.
    return std::vector<nlohmann::json>(v.begin(), v.end());
}

std::optional<std::vector<nlohmann::json>> Args::optional_json_list(const char* key) const {
    if (!member(key, true)) return std::nullopt;
    return json_list(key);
}

std::vector<std::uint8_t> Args::byte_list(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    if (!v.is_array()) refuse(key, "invalid type: " + found(v) + ", expected a sequence");
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        std::uint64_t b = 0;
        // The range is tested before the cast, which would otherwise wrap 256 to 0. Negative
        // numbers and floats already fail in read_uint64().
        if (!read_uint64(e, b) || b > 255) refuse(key, "invalid value: " + found(e) + ", expected a byte (0 to 255)");
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

// Takes an array of two-element arrays, such as [["b",1],["a",2],["b",3]], and keeps its order and
// repeated names, both of which a JSON object would lose.
std::vector<std::pair<std::string, nlohmann::json>> Args::pair_list(const char* key) const {
    const nlohmann::json& v = *member(key, false);
    if (!v.is_array()) refuse(key, "invalid type: " + found(v) + ", expected a sequence");
    std::vector<std::pair<std::string, nlohmann::json>> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // The size must be known before e[0] and e[1] are read, as indexing a const array does no
        // bounds check that reports an error. The second element may be of any type.
        if (!e.is_array() || e.size() != 2)
            refuse(key, "invalid value: " + found(e) + ", expected a tuple of size 2");
        if (!e[0].is_string()) refuse(key, "invalid type: " + found(e[0]) + ", expected a string");
        out.emplace_back(e[0].get<std::string>(), e[1]);
    }
    return out;
}

}  // namespace mabrint::commands
