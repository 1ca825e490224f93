/*
 * Turns raw processor, disk and volume values into short texts, with "NA" standing for a missing
 * or blank one. The serials share one path: pick a value, escape its separators, then limit the
 * length. Because escaping comes first, the added backslashes count towards the limit. No state is
 * kept between calls.
 */
#include "host/identifiers.hpp"

#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"
#include "host/command_output.hpp"
#include "host/unicode_text.hpp"

namespace mabrint::host {

std::string escape_separators(std::string_view text) {
    std::string out(text);
    // Each pass works on the result of the one before. The text a\;b becomes a\\;b in the first
    // pass and a\\\;b in the second; a later backslash pass would double the marks just added.
    for (const char special : {'\\', ';', ',', ':', '|', '@'}) {
        std::string next;
        next.reserve(out.size() + 8);
        for (const char c : out) {
            if (c == special) next.push_back('\\');
            next.push_back(c);
        }
        out = std::move(next);
    }
    return out;
}

std::string limit_identifier(std::string_view text, std::size_t max_bytes) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return "NA";
    // Only the measuring uses the trimmed form, so a short text keeps its outer blanks.
    if (trimmed.size() <= max_bytes) return std::string(text);
    // The end of the value is kept, not its start: with a limit of 10, ABCDEFGHIJKL becomes
    // CDEFGHIJKL.
    return utf8::decode_lossy(trimmed.substr(trimmed.size() - max_bytes));
}

std::optional<std::string> first_trimmed_string(const std::vector<DiskDriveRow>& rows) {
    for (const auto& row : rows)
        if (row.SerialNumber) return std::string(trim_white_space(*row.SerialNumber));
    return std::nullopt;
}

// The first row with an id decides, even an empty one. Without such a row the value stays empty
// and limit_identifier makes it "NA".
std::string cpu_serial_from_rows(const std::vector<ProcessorRow>& rows) {
    std::string value;
    for (const auto& row : rows) {
        if (row.ProcessorId) {
            value = *row.ProcessorId;
            break;
        }
    }
    return limit_identifier(escape_separators(value), cpu_serial_limit);
}

std::string disk_serial_from_rows(const std::vector<DiskDriveRow>& rows) {
    return limit_identifier(escape_separators(first_trimmed_string(rows).value_or("")), disk_serial_limit);
}

std::string disk_size_text(std::uint64_t size_bytes) {
    // Scaling by 2^-30 turns bytes into GiB: 500107862016 bytes are about 465.76 and print as
    // "466G", while 536870912 bytes print as "0.50G".
    const double gib = std::ldexp(static_cast<double>(size_bytes), -30);
    char buffer[48];
    if (gib >= 1.0) {
        const double rounded = std::round(gib);
        // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a value is
        // pinned first.
        const std::uint64_t whole = rounded >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(rounded);
        std::snprintf(buffer, sizeof buffer, "%lluG", static_cast<unsigned long long>(whole));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2fG", gib);
    }
    return buffer;
}

// The first "C:" row decides. An ext4 root of 500107862016 bytes gives "C^ext4^466G"; a missing
// type or size puts "NA" in its own place only, and "NA" alone means there was no such row.
std::string system_disk_info_from_rows(const std::vector<LogicalDiskRow>& rows) {
    for (const auto& row : rows) {
        if (!row.DeviceID || *row.DeviceID != "C:") continue;
        const std::string file_system = row.FileSystem.value_or("NA");
        if (!row.Size) return "C^" + file_system + "^NA";
        return "C^" + file_system + "^" + disk_size_text(*row.Size);
    }
    return "NA";
}

namespace {

// The part after the first `separator` up to its next occurrence or the end.
std::string_view between_separators(std::string_view line, std::string_view separator) {
    // The separator must be present. Both calls make sure of it by matching a marker that contains
    // it; npos plus the size would wrap to a small offset.
    const std::size_t first = line.find(separator);
    std::string_view rest = line.substr(first + separator.size());
    const std::size_t next = rest.find(separator);
    return next == std::string_view::npos ? rest : rest.substr(0, next);
}

}  // namespace

// The first line with a marker decides, even when nothing follows it. " Volume Serial Number is
// 1A2B-3C4D" is split after "is" and trimmed to "1A2B-3C4D".
std::string volume_serial_from_text(std::string_view text) {
    for (const std::string_view line : split_lines(text)) {
        std::string_view part;
        if (line.find("卷的序列号是") != std::string_view::npos)
            part = between_separators(line, "是");
        else if (line.find("Volume Serial Number is") != std::string_view::npos)
            part = between_separators(line, "is");
        else
            continue;
        return std::string(trim_white_space(part));
    }
    return {};
}

std::string system_disk_serial_from_output(std::string_view output_bytes) {
    const std::string text = decode_command_output(output_bytes);
    return limit_identifier(escape_separators(volume_serial_from_text(text)), volume_serial_limit);
}

std::string vol_output_for_serial(std::uint32_t serial) {
    char buffer[96];
    // The second line must keep the English marker that volume_serial_from_text looks for.
    // 0x1A2B3C4D prints as 1A2B-3C4D, nine characters, which fits volume_serial_limit.
    std::snprintf(buffer, sizeof buffer, " Volume in drive C has no label.\r\n Volume Serial Number is %04X-%04X\r\n",
                  static_cast<unsigned>(serial >> 16), static_cast<unsigned>(serial & 0xFFFF));
    return buffer;
}

std::vector<std::string> system_info() { return {"windows", "x86_64"}; }

std::string mac_device_serial() { return "NA"; }

std::string processor_id_text(std::uint32_t eax, std::uint32_t edx) {
    char buffer[20];
    // Zero padding keeps each half at eight digits: EDX 0xBFEBFBFF and EAX 0x000906EA give
    // BFEBFBFF000906EA. The 16 digits stay under cpu_serial_limit.
    std::snprintf(buffer, sizeof buffer, "%08X%08X", static_cast<unsigned>(edx), static_cast<unsigned>(eax));
    return buffer;
}

}  // namespace mabrint::host
