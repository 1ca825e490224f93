/*
 * Joins the Linux sources to the pure text rules: the processor, disk and volume functions read
 * rows or a number through linux_host and hand them to a formatter, which settles on "NA" when
 * nothing usable came back. The address lookup and the process list pass their Result on
 * unchanged, so their failures reach the caller as errors.
 */
#include "host/host_info.hpp"

#include "host/identifiers.hpp"
#include "host/linux/sources.hpp"
#include "host/network.hpp"

namespace mabrint::host {

std::string cpu_serial() { return cpu_serial_from_rows(linux_host::processor_rows()); }

std::string disk_serial(const HostPaths& paths) {
    return disk_serial_from_rows(linux_host::disk_drive_rows(paths.sys_root, paths.udev_root));
}

std::string system_disk_info(const HostPaths& paths) {
    return system_disk_info_from_rows(linux_host::logical_disk_rows(paths.mount_table, paths.root_path));
}

// The number is written out as "vol" text and parsed back, so it goes through the same marker
// search, escaping and limit as real command output.
std::string system_disk_serial(const HostPaths& paths) {
    const auto serial = linux_host::root_volume_serial(paths.root_path);
    if (!serial) return "NA";
    return system_disk_serial_from_output(vol_output_for_serial(*serial));
}

Result<std::string> local_ip_for_target(std::string_view target) { return linux_host::local_ip_for_target(target); }

std::string mac_address_for_ip(std::string_view ip, const HostPaths& paths) {
    return mac_address_from_interfaces(linux_host::list_interfaces(paths.sys_root), ip);
}

Result<std::vector<std::string>> list_process_names(const HostPaths& paths) {
    return linux_host::list_process_names(paths.proc_root);
}

}  // namespace mabrint::host
