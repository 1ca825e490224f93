#pragma once
// Device identifiers that the login sends as terminal information, and the
// rules that turn raw values into the texts the page receives. The rows mirror
// what the machine sources yield; everything here is pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mabrint::host {

struct ProcessorRow {
    std::optional<std::string> ProcessorId;
};

struct DiskDriveRow {
    std::optional<std::string> SerialNumber;
};

struct LogicalDiskRow {
    std::optional<std::string> DeviceID;
    std::optional<std::string> FileSystem;
    std::optional<std::uint64_t> Size;
};

inline constexpr std::size_t cpu_serial_limit = 20;
inline constexpr std::size_t disk_serial_limit = 32;
inline constexpr std::size_t volume_serial_limit = 10;

// Puts a backslash before each of \ ; , : | @ (the backslash pass first, so
// each such character gains exactly one).
std::string escape_separators(std::string_view text);

// "NA" when nothing but white space; the text unchanged when its trimmed form
// fits `max_bytes`; otherwise the trimmed form's last `max_bytes` bytes, a
// split character's leftover bytes each becoming U+FFFD.
std::string limit_identifier(std::string_view text, std::size_t max_bytes);

// The first row that has a serial decides, even when it is blank.
std::optional<std::string> first_trimmed_string(const std::vector<DiskDriveRow>& rows);

std::string cpu_serial_from_rows(const std::vector<ProcessorRow>& rows);
std::string disk_serial_from_rows(const std::vector<DiskDriveRow>& rows);

// "{}G" rounded half away from zero from 1 GiB up, "{:.2}G" below.
std::string disk_size_text(std::uint64_t size_bytes);
std::string system_disk_info_from_rows(const std::vector<LogicalDiskRow>& rows);

// The serial as the "vol" command prints it, found in its decoded output.
// Empty when no line carries a marker.
std::string volume_serial_from_text(std::string_view text);
// From the command's raw standard output to the cleaned serial.
std::string system_disk_serial_from_output(std::string_view output_bytes);
// The "vol" command's output for a volume with this 32-bit serial number.
std::string vol_output_for_serial(std::uint32_t serial);

std::vector<std::string> system_info();
std::string mac_device_serial();

// Win32_Processor's ProcessorId: CPUID leaf 1 EDX then EAX, upper-case hex.
std::string processor_id_text(std::uint32_t eax, std::uint32_t edx);

}  // namespace mabrint::host
