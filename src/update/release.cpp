/*
 * Reads a release document from JSON and writes update metadata back out as JSON text. Parsing
 * checks the version, optional notes, optional date and platform table in turn, and stops at the
 * first fault with an error naming it. Dates are checked field by field and rewritten in another
 * layout on the way. The document is also kept as compact JSON, which can be placed unchanged in
 * the metadata.
 */
#include "update/release.hpp"

#include <cstdio>

namespace mabrint::update {

namespace {

using ordered = nlohmann::ordered_json;

// Reads exactly `count` digits with no sign or spaces. The bounds are checked first, so callers
// may pass a position past the end; on failure `out` may hold a partial value.
bool read_digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// `month` must already be 1 to 12, as it indexes the table. 2000 is a leap year and 1900 is not.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Quotes and escapes the text; invalid UTF-8 is replaced instead of making dump throw.
std::string json_string(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<std::string> format_release_date(std::string_view s) {
    const auto invalid = [&] { return make_error("invalid pub_date `" + std::string(s) + "`: expected an RFC 3339 time"); };
    int year, month, day, hour, minute, second;
    // The length test stands before the first direct index, so short input is refused without
    // reading past its end.
    if (!read_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !read_digits(s, 5, 2, month) || s[7] != '-' ||
        !read_digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !read_digits(s, 11, 2, hour) ||
        s[13] != ':' || !read_digits(s, 14, 2, minute) || s[16] != ':' || !read_digits(s, 17, 2, second))
        return invalid();
    // The month is tested before days_in_month uses it. A leap second, written as 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return invalid();
    std::size_t pos = 19;
    std::string fraction;
    // A dot needs at least one digit after it. Digits beyond the ninth are cut, not rounded, and
    // trailing zeros then go: ".120" leaves "12" and ".000" ends up as "0".
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') fraction.push_back(s[pos++]);
        if (fraction.empty()) return invalid();
        if (fraction.size() > 9) fraction.resize(9);  // nanoseconds at most
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) fraction = "0";

    char sign = '+';
    int off_h = 0, off_m = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        // Each step checks the length before it reads, so an offset cut short, such as "+02" or
        // "+02:", is refused.
        if (!read_digits(s, pos + 1, 2, off_h) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !read_digits(s, pos + 4, 2, off_m) || off_h > 23 || off_m > 59)
            return invalid();
        // "-00:00" comes out with a plus sign, the same as "Z".
        if (s[pos] == '-' && (off_h != 0 || off_m != 0)) sign = '-';
        pos += 6;
    } else {
        return invalid();
    }
    // Anything left after the offset makes the date invalid.
    if (pos != s.size()) return invalid();

    // "2024-05-01T09:07:03.120Z" becomes "2024-05-01 9:07:03.12 +00:00:00": the hour has no
    // leading zero, and the offset gains seconds. With nine fraction digits at most, the text
    // stays far below 96 bytes.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day, hour, minute,
                  second, fraction.c_str(), sign, off_h, off_m);
    return std::string(buf);
}

Result<ReleaseDocument> parse_release_document(std::string_view body) {
    ordered doc;
    // The parser reports bad JSON by throwing; here that becomes an error result like the others.
    try {
        doc = ordered::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return make_error(std::string("invalid release document: ") + e.what());
    }
    if (!doc.is_object()) return make_error("invalid release document: not a JSON object");
    ReleaseDocument release;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string())
        return make_error("invalid release document: `version` must be a string");
    release.version = version->get<std::string>();
    auto semver = parse_semver(release.version);
    if (!semver) return make_error("invalid release document: `" + release.version + "` is not a semantic version");
    release.semver = std::move(*semver);

    // A null counts as absent, here and for the date, and leaves the field unset.
    if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
        if (!notes->is_string()) return make_error("invalid release document: `notes` must be a string");
        release.notes = notes->get<std::string>();
    }
    if (auto date = doc.find("pub_date"); date != doc.end() && !date->is_null()) {
        if (!date->is_string()) return make_error("invalid release document: `pub_date` must be a string");
        auto formatted = format_release_date(date->get<std::string>());
        if (!formatted) return make_error("invalid release document: " + formatted.error());
        release.date = std::move(*formatted);
    }
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
        return make_error("invalid release document: `platforms` must be an object");
    // Every entry is checked, whichever platform is running, so one malformed entry refuses the
    // whole document.
    for (const auto& [name, entry] : platforms->items()) {
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
            !entry.contains("signature") || !entry["signature"].is_string())
            return make_error("invalid release document: platform `" + name + "` needs a `url` and a `signature`");
        release.platforms[name] = {entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
    }
    // Dumped from the parsed document, so fields not read above are kept too, and the ordered type
    // preserves their key order.
    release.raw_json = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return release;
}

// The name is fixed when compiling, for example "linux-x86_64"; an unlisted architecture or system
// stops the build.
std::string current_platform() {
#if defined(__x86_64__)
    const char* arch = "x86_64";
#elif defined(__aarch64__)
    const char* arch = "aarch64";
#elif defined(__i386__)
    const char* arch = "i686";
#elif defined(__arm__)
    const char* arch = "armv7";
#else
#error "no release platform name for this architecture"
#endif
#if defined(__linux__)
    return std::string("linux-") + arch;
#else
#error "no release platform name for this operating system"
#endif
}

// Built by hand so that `raw_json` goes in as a nested value, not as a quoted string; it must
// therefore hold valid JSON already. An absent date or body is written as null.
std::string update_metadata_text(const UpdateMetadata& m) {
    const auto optional = [](const std::optional<std::string>& s) { return s ? json_string(*s) : std::string("null"); };
    return "{\"rid\":" + std::to_string(m.rid) + ",\"currentVersion\":" + json_string(m.current_version) +
           ",\"version\":" + json_string(m.version) + ",\"date\":" + optional(m.date) +
           ",\"body\":" + optional(m.body) + ",\"rawJson\":" + m.raw_json + "}";
}

}  // namespace mabrint::update
