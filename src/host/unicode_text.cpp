/*
 * Recognises and trims Unicode white space in UTF-8 text and converts UTF-16 units to UTF-8.
 * Trimming decodes one character at a time from each end and returns a view into the caller's
 * text, which must outlive the result.
 */
#include "host/unicode_text.hpp"

#include <optional>

#include "base/utf8.hpp"

namespace mabrint::host {
namespace {


struct Decoded {
    char32_t cp;
    std::size_t length;
};

std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
    const utf8::Step step = utf8::next_sequence(s, pos);
    if (!step.valid) return std::nullopt;
    return Decoded{utf8::code_point(s, pos, step.length), step.length};
}

}  // namespace

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decode_at(text, begin);
        if (!d || !is_white_space(d->cp)) break;
        begin += d->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back over continuation bytes to the lead of the last character.
        std::size_t lead = end - 1;
        while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        const auto d = decode_at(text, lead);
        // The decoded character must finish exactly at end. For "a" followed by a stray 0x80, lead
        // falls back to "a" with length 1, which ends too early, so trimming stops.
        if (!d || lead + d->length != end || !is_white_space(d->cp)) break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

std::string decode_utf16_lossy(std::span<const char16_t> units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra increment then skips the low half.
            utf8::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.append(utf8::replacement);
        } else {
            utf8::append(out, u);
        }
    }
    return out;
}

}  // namespace mabrint::host
