/*
 * Finds out which encoding a text is in and turns its bytes into UTF-8. A Content-Type value
 * yields a charset, a label is matched against the table to get the encoding's name, and
 * decode_text() takes that name, though a byte-order mark in the bytes overrules it. UTF-8, UTF-16
 * and a few special encodings are decoded here and the rest go through iconv. Malformed input
 * becomes replacement characters rather than an error.
 */
#include "link/text_decoding.hpp"

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include <iconv.h>

#include "base/utf8.hpp"

namespace mabrint::link {
namespace {

struct EncodingLabels {
    // The name that encoding_for_label() gives out and decode_text() expects, compared with exact
    // case.
    const char* name;
    // A row with nullptr needs its own branch in decode_text() ahead of the iconv call, which must
    // have a converter name.
    const char* iconv_name;  // nullptr: decoded here
    // Must be in lower case, since only the label being looked up is lowered.
    const char* labels;      // space separated
};

// The Encoding Standard's table of labels.
constexpr EncodingLabels encodings[] = {
    {"UTF-8", nullptr, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", "ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "ISO-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6", "ISO-8859-6", "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", "ISO-8859-7", "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8", "ISO-8859-8", "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "ISO-8859-8", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "MACINTOSH", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "CP874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "CP1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "CP1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252", "CP1252", "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "CP1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", "CP1254", "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254"},
    {"windows-1255", "CP1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "CP1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "CP1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "CP1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian"},
    // The standard decodes GBK with the gb18030 decoder.
    {"GBK", "GB18030", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "GB18030", "gb18030"},
    {"Big5", "BIG5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", "CP932", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR", "CP949", "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949"},
    {"replacement", nullptr, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", nullptr, "unicodefffe utf-16be"},
    {"UTF-16LE", nullptr, "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", nullptr, "x-user-defined"},
};

bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A lead surrogate is held in `lead` until the next unit shows whether it forms a pair.
std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    std::optional<std::uint32_t> lead;
    std::size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        const auto b1 = static_cast<unsigned char>(in[i + 1]);
        const std::uint32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // For the units D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one
                // code point from four bytes.
                utf8::append(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
                lead.reset();
                continue;
            }
            // The lead stood alone. The current unit is not used up by it and goes on to the tests
            // below: D83D 0041 gives a replacement and then "A".
            out += utf8::replacement;
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += utf8::replacement;
        } else {
            utf8::append(out, unit);
        }
    }
    // A lead without its partner and an odd last byte share one replacement, even when both occur.
    if (lead || i < in.size()) out += utf8::replacement;
    return out;
}

std::string decode_with_iconv(std::string_view in, const char* iconv_name, bool windows_1252) {
    iconv_t cd = iconv_open("UTF-8", iconv_name);
    // Without a converter for this encoding the bytes are read as UTF-8, with replacements where
    // they are not.
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8::decode_lossy(in);
    std::string out;
    std::vector<char> chunk(4096);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    while (src_left > 0) {
        // iconv moves both output variables forward, so each round starts again at the front of
        // the chunk.
        char* dst = chunk.data();
        std::size_t dst_left = chunk.size();
        const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        // Done before looking at the result, because iconv also stores what it converted ahead of
        // an error.
        out.append(chunk.data(), chunk.size() - dst_left);
        if (rc != static_cast<std::size_t>(-1)) break;
        // Only the chunk was full. src already stands after the converted part, so the next round
        // carries on from there.
        if (errno == E2BIG) continue;
        if (errno == EILSEQ) {
            // iconv leaves src at the start of the sequence it refused.
            const auto byte = static_cast<unsigned char>(*src);
            // The standard's windows-1252 gives the five bytes iconv leaves
            // undefined their C1 control code points.
            if (windows_1252 && (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D)) {
                // 0x81 becomes U+0081, which takes two bytes in UTF-8.
                utf8::append(out, byte);
            } else {
                out += utf8::replacement;
            }
            // Only one byte is dropped, so what follows it gets a fresh try, even if it was part
            // of the refused sequence.
            ++src;
            --src_left;
            // A call without buffers puts the converter back in its initial state, so a stateful
            // encoding such as ISO-2022-JP does not carry its shift state past the bad byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        // EINVAL: input ends inside a sequence.
        out += utf8::replacement;
        break;
    }
    iconv_close(cd);
    return out;
}

// Takes names, not labels: "UTF-8" is found, "utf-8" is not.
const EncodingLabels* find_encoding(std::string_view name) {
    for (const auto& e : encodings) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

// Visible ASCII apart from the separators listed; spaces, control characters and bytes from 0x80
// up are refused.
bool is_token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Strips spaces and tabs only, unlike the label lookup, which also drops line breaks and form
// feeds.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

}  // namespace

// " Latin1 " is trimmed and lowered to "latin1", which stands in the row of windows-1252, so that
// name comes back. An unknown or blank label gives nothing.
std::optional<std::string> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
    std::string wanted;
    for (const char c : label) wanted += ascii_lower(c);
    if (wanted.empty()) return std::nullopt;
    for (const auto& e : encodings) {
        std::string_view labels = e.labels;
        while (!labels.empty()) {
            const auto space = labels.find(' ');
            // Compares whole words, so "utf" does not match "utf-8". At the last label `space` is
            // npos and substr takes all that is left.
            if (labels.substr(0, space) == wanted) return std::string(e.name);
            if (space == std::string_view::npos) break;
            labels.remove_prefix(space + 1);
        }
    }
    return std::nullopt;
}

// For text/html; Charset="utf-8" the result is utf-8, in the spelling it was sent with and not yet
// looked up as a label. A malformed value and one without a charset both give nothing.
std::optional<std::string> charset_of_content_type(std::string_view value) {
    value = trim_ows(value);
    const auto slash = value.find('/');
    if (slash == std::string_view::npos || !is_token(value.substr(0, slash))) return std::nullopt;
    std::string_view rest = value.substr(slash + 1);
    const auto semicolon = rest.find(';');
    std::string_view subtype = rest.substr(0, semicolon);
    while (!subtype.empty() && (subtype.back() == ' ' || subtype.back() == '\t')) subtype.remove_suffix(1);
    if (!is_token(subtype)) return std::nullopt;  // also white space right after the slash
    std::optional<std::string> charset;
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    while (!rest.empty()) {
        rest = trim_ows(rest);
        // A trailing semicolon, with or without blanks after it, is accepted. A doubled one is
        // not: the second becomes part of the next name and fails the token test.
        if (rest.empty()) break;
        const auto eq = rest.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view name = rest.substr(0, eq);
        // Also refuses white space before the equals sign.
        if (!is_token(name)) return std::nullopt;
        rest.remove_prefix(eq + 1);
        std::string parameter_value;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            bool closed = false;
            for (; i < rest.size(); ++i) {
                // A backslash adds the next character as it stands, so an escaped quote does not
                // end the value.
                if (rest[i] == '\\' && i + 1 < rest.size()) {
                    parameter_value += rest[++i];
                } else if (rest[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    parameter_value += rest[i];
                }
            }
            // Text that ends inside the quotes voids the whole value, including a charset found
            // earlier.
            if (!closed) return std::nullopt;
            rest.remove_prefix(i);
            rest = trim_ows(rest);
            if (!rest.empty() && rest.front() != ';') return std::nullopt;
        } else {
            const auto end = rest.find(';');
            const auto raw = trim_ows(rest.substr(0, end));
            if (!is_token(raw)) return std::nullopt;
            parameter_value = std::string(raw);
            // The semicolon stays in rest, as it does after a quoted value, so one line below
            // removes it for both.
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
        std::string lowered;
        for (const char c : name) lowered += ascii_lower(c);
        // The first charset wins, but the loop goes on because a malformed parameter after it
        // still voids the result.
        if (lowered == "charset" && !charset) charset = std::move(parameter_value);
    }
    return charset;
}

// Bytes starting FF FE are read as UTF-16LE even if the caller said windows-1252. The mark itself
// is removed and does not appear in the text.
std::string decode_text(std::string_view bytes, std::string_view encoding) {
    std::string_view name = encoding;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        name = "UTF-8";
        bytes.remove_prefix(3);
    } else if (bytes.substr(0, 2) == "\xFE\xFF") {
        name = "UTF-16BE";
        bytes.remove_prefix(2);
    } else if (bytes.substr(0, 2) == "\xFF\xFE") {
        name = "UTF-16LE";
        bytes.remove_prefix(2);
    }
    const EncodingLabels* e = find_encoding(name);
    // A name missing from the table, including a label passed by mistake, is treated as UTF-8.
    if (!e || name == "UTF-8") return utf8::decode_lossy(bytes);
    if (name == "UTF-16BE") return decode_utf16(bytes, true);
    if (name == "UTF-16LE") return decode_utf16(bytes, false);
    // However long the input is, it yields a single replacement character.
    if (name == "replacement") return bytes.empty() ? std::string() : std::string(utf8::replacement);
    if (name == "x-user-defined") {
        std::string out;
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            // ASCII stays as it is; 0x80 maps to U+F780 and 0xFF to U+F7FF, so each high byte
            // keeps a code point of its own.
            utf8::append(out, b < 0x80 ? b : 0xF780u + (b - 0x80u));
        }
        return out;
    }
    // The flag also covers text labelled iso-8859-1 or ascii, as the table resolves both to
    // windows-1252.
    return decode_with_iconv(bytes, e->iconv_name, name == "windows-1252");
}

}  // namespace mabrint::link
