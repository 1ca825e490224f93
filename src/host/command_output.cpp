/*
 * Turns a command's raw output bytes into UTF-8 text and cuts text into lines.
 * decode_command_output picks the decoder from the leading bytes and falls back to decode_gbk,
 * which lets iconv convert as much as it can and steps over each malformed sequence itself before
 * resuming. The line splitter returns views into its argument, so that text must outlive them.
 */
#include "host/command_output.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"
#include "host/unicode_text.hpp"

namespace mabrint::host {
namespace {

// Owns one iconv descriptor; copying is off because two owners would close it twice.
class Converter {
public:
    Converter() : cd_(iconv_open("UTF-8", "GB18030")) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

bool is_ascii(unsigned char b) { return b < 0x80; }

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b)));
    }
    std::string out = decode_utf16_lossy(units);
    // The loop takes whole pairs only, so 3 bytes give one unit and then this mark for the odd
    // byte.
    if (bytes.size() % 2 != 0) out.append(utf8::replacement);
    return out;
}

}  // namespace

std::string decode_gbk(std::string_view bytes) {
    Converter conv;
    if (!conv.ok()) return utf8::decode_lossy(bytes);
    std::string out;
    out.reserve(bytes.size() * 3 / 2 + 4);
    std::size_t pos = 0;
    char buffer[4096];
    while (pos < bytes.size()) {
        char* in = const_cast<char*>(bytes.data() + pos);
        std::size_t in_left = bytes.size() - pos;
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const std::size_t rc = iconv(conv.get(), &in, &in_left, &dst, &dst_left);
        // Saved at once, since the append below may allocate and change errno.
        const int err = errno;
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        pos = bytes.size() - in_left;
        if (rc != static_cast<std::size_t>(-1)) break;
        // Only the output buffer filled up; pos already points past what was converted, so the
        // next round goes on from there.
        if (err == E2BIG) continue;
        // A malformed sequence: consume what the WHATWG decoder would.
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        if (lead == 0x80) {
            out.append("\xE2\x82\xAC");  // the euro sign of code page 936
            pos += 1;
        } else if (err == EINVAL) {
            out.append(utf8::replacement);  // an incomplete sequence at the end is one error
            pos = bytes.size();
        } else {
            out.append(utf8::replacement);
            // An ASCII byte after a bad lead is kept: 0x81 0x20 gives U+FFFD and then a space,
            // while 0x81 0xFF loses both bytes to one mark.
            const bool two_byte_error = lead >= 0x81 && lead <= 0xFE && pos + 1 < bytes.size() &&
                                        !is_ascii(static_cast<unsigned char>(bytes[pos + 1]));
            pos += two_byte_error ? 2 : 1;
        }
        iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::string decode_command_output(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return utf8::decode_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
    return decode_gbk(bytes);
}

// Empty text gives no lines, and a final line feed adds no empty one: a, CR, LF, b, LF gives a and
// b.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace mabrint::host
