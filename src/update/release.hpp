#pragma once
// The release document served by the update endpoints and the reply that
// describes a found update to the page.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "update/semver.hpp"

namespace mabrint::update {

struct PlatformRelease {
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
};

struct ReleaseDocument {
    std::string version;  // as written
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // pub_date in display form
    std::map<std::string, PlatformRelease> platforms;
    std::string raw_json;  // the document's JSON text with its members in received order
};

// {"version", "notes"?, "pub_date"?, "platforms": {name: {"url", "signature"}}}.
Result<ReleaseDocument> parse_release_document(std::string_view body);

// An RFC 3339 time stamp written as "2024-01-02 3:04:05.5 +08:00:00": date, a
// blank, hours without a leading zero, minutes, seconds and the trimmed
// fraction (at least one digit), a blank and the offset with seconds.
Result<std::string> format_release_date(std::string_view rfc3339);

// The platform key of this machine in release documents, e.g. "linux-x86_64".
std::string current_platform();

struct UpdateMetadata {
    std::uint32_t rid = 0;
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string raw_json;  // JSON text
};

// The reply object with its members in the order rid, currentVersion,
// version, date, body, rawJson.
std::string update_metadata_text(const UpdateMetadata& metadata);

}  // namespace mabrint::update
