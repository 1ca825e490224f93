// Processor id, disk serials and the root volume.
#include <sys/statvfs.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <filesystem>

#include "base/utf8.hpp"
#include "host/linux/sources.hpp"
#include "host/unicode_text.hpp"

namespace mabrint::host::linux_host {
namespace fs = std::filesystem;

std::vector<ProcessorRow> processor_rows() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the processor does not offer leaf 1, so the registers are used
    // only after a success. The empty list otherwise returned ends as "NA" in
    // cpu_serial_from_rows.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) return {ProcessorRow{processor_id_text(eax, edx)}};
#endif
    return {};
}

namespace {

// Sysfs attributes end in one line feed that is not part of the value.
std::optional<std::string> read_attribute(const fs::path& path) {
    auto content = read_small_file(path.string());
    if (!content) return std::nullopt;
    // Other padding stays here; first_trimmed_string removes it from the serial later.
    if (content->ends_with('\n')) content->pop_back();
    return content;
}

// The udev record is named after the device numbers: "8:0" is looked up as data/b8:0 under the
// udev root. The first line with the key wins, and an empty value after it still counts as found.
std::optional<std::string> udev_serial(const std::string& udev_root, const std::string& dev_numbers) {
    const auto record = read_small_file(udev_root + "/data/b" + dev_numbers);
    if (!record) return std::nullopt;
    static constexpr std::string_view key = "E:ID_SERIAL_SHORT=";
    std::size_t start = 0;
    while (start < record->size()) {
        std::size_t end = record->find('\n', start);
        if (end == std::string::npos) end = record->size();
        const std::string_view line(record->data() + start, end - start);
        if (line.starts_with(key)) return std::string(line.substr(key.size()));
        // Steps over the line feed. After a last line without one, start lands past the end and
        // the loop stops.
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::vector<DiskDriveRow> disk_drive_rows(const std::string& sys_root, const std::string& udev_root) {
    std::error_code ec;
    std::vector<std::string> names;
    // With the error code passed in, a missing block folder gives an empty walk and so no rows,
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator(fs::path(sys_root) / "block", ec)) names.push_back(entry.path().filename());
    // Directory order is unspecified. Since first_trimmed_string takes the first row, this sort
    // settles which disk names the machine: nvme0n1 comes before sda, and sda before sdb.
    std::sort(names.begin(), names.end());

    std::vector<DiskDriveRow> rows;
    for (const auto& name : names) {
        const fs::path block = fs::path(sys_root) / "block" / name;
        if (!fs::exists(block / "device", ec)) continue;
        // SCSI peripheral type 5 is an optical drive, not a disk.
        if (read_attribute(block / "device" / "type") == "5") continue;
        std::optional<std::string> serial;
        // The sources are tried in a fixed order, udev first, and each later one only when those
        // before gave no value at all. A blank value ends the search too.
        if (const auto dev = read_attribute(block / "dev")) serial = udev_serial(udev_root, *dev);
        if (!serial) serial = read_attribute(block / "device" / "serial");
        if (!serial) serial = read_attribute(block / "serial");
        if (serial) rows.push_back(DiskDriveRow{utf8::decode_lossy(*serial)});
    }
    return rows;
}

namespace {

// The mount table writes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three more characters must follow the backslash. One without three octal digits after it
        // is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto octal = field.substr(i + 1, 3);
            if (std::all_of(octal.begin(), octal.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // Each octal digit holds three bits: \040 gives 4 << 3 = 32, a blank, and \134
                // gives 64 + 24 + 4 = 92, a backslash.
                out.push_back(static_cast<char>(((octal[0] - '0') << 6) | ((octal[1] - '0') << 3) | (octal[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Runs of blanks and tabs count as one separator, so no field is empty. The fields are views into
// the line, whose text must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

}  // namespace

// A line holds the device, the mount point and the type in that order: "/dev/sda2 / ext4 rw 0 0"
// gives "ext4". Shorter lines are passed over.
std::optional<std::string> root_file_system(std::string_view text) {
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto fields = fields_of(text.substr(start, end - start));
        // Later mounts on "/" hide earlier ones.
        if (fields.size() >= 3 && unescape_mount_field(fields[1]) == "/") found = unescape_mount_field(fields[2]);
        start = end + 1;
    }
    return found;
}

// The type comes from the table's "/" entry but the size from root_path, so the two describe one
// file system only when root_path is on that root. If statvfs fails, the row still goes out
// without a size.
std::vector<LogicalDiskRow> logical_disk_rows(const std::string& mount_table, const std::string& root_path) {
    const auto table = read_small_file(mount_table);
    if (!table) return {};
    const auto file_system = root_file_system(*table);
    if (!file_system) return {};
    LogicalDiskRow row;
    // system_disk_info_from_rows accepts only this exact id.
    row.DeviceID = "C:";
    if (!file_system->empty()) row.FileSystem = utf8::decode_lossy(*file_system);
    struct statvfs info {};
    // f_blocks counts units of f_frsize, not of f_bsize. Both are widened before the
    // multiplication so that the product is computed in 64 bits.
    if (::statvfs(root_path.c_str(), &info) == 0)
        row.Size = static_cast<std::uint64_t>(info.f_blocks) * static_cast<std::uint64_t>(info.f_frsize);
    return {row};
}

std::optional<std::uint32_t> root_volume_serial(const std::string& root_path) {
    struct statvfs info {};
    if (::statvfs(root_path.c_str(), &info) != 0) return std::nullopt;
    const auto fsid = static_cast<std::uint64_t>(info.f_fsid);
    // Folding lets both halves of the identifier count: 0x0000000112345678 gives 0x12345678 ^ 1 =
    // 0x12345679.
    return static_cast<std::uint32_t>(fsid ^ (fsid >> 32));
}

}  // namespace mabrint::host::linux_host
