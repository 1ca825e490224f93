/*
 * Turns the loosely typed JSON of a plug-in call into checked C++ values. The typed readers look
 * their key up through find_arg, test the JSON type and only then convert, so a wrong type comes
 * back as an error Result instead of an exception from the JSON library. Error texts are built by
 * invalid_arg, which names both the key and the command. Nothing is coerced: the string "5" is not
 * an integer and 1 is not a boolean.
 */
#include "desktop/plugins/plugin_args.hpp"

#include <cstdint>

namespace mabrint::desktop::plugins {

// The result points into `object`, so it must not be used after that object is changed or
// destroyed. A null or non-object `object` also counts as not given, which lets callers pass
// call.args.get() unchecked.
const nlohmann::json* find_arg(const nlohmann::json* object, const std::string& key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    if (it == object->end() || it->is_null()) return nullptr;
    return &*it;
}

std::string invalid_arg(const Invoke& call, const std::string& key, const std::string& why) {
    return "invalid args `" + key + "` for command `" + call.command + "`: " + why;
}

// Success can still carry a null pointer, so callers test the Result first and the pointer second.
Result<const nlohmann::json*> options_arg(const Invoke& call) {
    const nlohmann::json* options = find_arg(call.args.get(), "options");
    if (options && !options->is_object()) return make_error(invalid_arg(call, "options", "expected an object"));
    return options;
}

Result<std::string> string_arg(const Invoke& call, const nlohmann::json* object, const std::string& key) {
    const nlohmann::json* value = find_arg(object, key);
    if (!value) return make_error(invalid_arg(call, key, "missing"));
    if (!value->is_string()) return make_error(invalid_arg(call, key, "expected a string"));
    return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Invoke& call, const nlohmann::json* object,
                                                       const std::string& key) {
    const nlohmann::json* value = find_arg(object, key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return make_error(invalid_arg(call, key, "expected a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<bool> bool_arg(const Invoke& call, const nlohmann::json* object, const std::string& key, bool fallback) {
    const nlohmann::json* value = find_arg(object, key);
    if (!value) return fallback;
    if (!value->is_boolean()) return make_error(invalid_arg(call, key, "expected a boolean"));
    return value->get<bool>();
}

Result<std::optional<std::int64_t>> optional_int_arg(const Invoke& call, const nlohmann::json* object,
                                                     const std::string& key) {
    const nlohmann::json* value = find_arg(object, key);
    if (!value) return std::optional<std::int64_t>();
    // A number written with a fraction is not an integer, even 1.0.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return make_error(invalid_arg(call, key, "out of range"));
    // This test also accepts unsigned numbers, so the range check has to come first:
    // 9223372036854775808 would otherwise turn negative in the conversion.
    if (value->is_number_integer()) return std::optional<std::int64_t>(value->get<std::int64_t>());
    return make_error(invalid_arg(call, key, "expected an integer"));
}

}  // namespace mabrint::desktop::plugins
