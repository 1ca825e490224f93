#pragma once
// Character decoding as browsers do it (WHATWG Encoding Standard): labels are
// looked up in the standard's table, a byte-order mark wins, malformed input
// becomes U+FFFD. Used for documents fetched over HTTP.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mabrint::link {

// The standard's name of the encoding a label selects, or nothing for a label
// the table does not hold.
std::optional<std::string> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, when the value parses as a
// media type and has one.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// Decodes to UTF-8. A leading BOM decides the encoding and is removed.
std::string decode_text(std::string_view bytes, std::string_view encoding);

}  // namespace mabrint::link
