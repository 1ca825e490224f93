#pragma once
// The Linux sources of host facts: what WMI, the "vol" command, IP Helper and
// Tool Help yield elsewhere. Every source that reads the file system takes its
// root (/sys, /proc, /run/udev, the mount table) so that fixture folders can
// stand in for the machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/identifiers.hpp"
#include "host/network.hpp"

namespace mabrint::host::linux_host {

// CPUID leaf 1 as Win32_Processor formats it; no row where CPUID is missing.
std::vector<ProcessorRow> processor_rows();

// Disks with a device behind them (loop, RAM and mapper devices have none;
// optical drives are left out), ordered by name, with the serial from the
// udev database or sysfs; disks without a serial give no row.
std::vector<DiskDriveRow> disk_drive_rows(const std::string& sys_root, const std::string& udev_root);

// The root file system as drive C: its type from the mount table and its
// size from statvfs. No row when the mount table names no root.
std::vector<LogicalDiskRow> logical_disk_rows(const std::string& mount_table, const std::string& root_path);
// The type of the file system mounted last on "/", from mount-table text.
std::optional<std::string> root_file_system(std::string_view mount_table_text);
// The root file system's identifier folded to 32 bits.
std::optional<std::uint32_t> root_volume_serial(const std::string& root_path);

// Interfaces of /sys/class/net ordered by index, without addresses.
std::vector<NetworkInterface> sysfs_interfaces(const std::string& sys_root);
// Unicast addresses from getifaddrs, in the system's order.
std::vector<InterfaceAddress> interface_addresses();
// The local address of the default IPv4 route, else of the IPv6 one.
std::optional<IpAddress> default_local_address();
std::vector<NetworkInterface> list_interfaces(const std::string& sys_root);

// The local IPv4 address a UDP socket bound to 0.0.0.0:0 takes towards `target`.
Result<std::string> local_ip_for_target(std::string_view target);

Result<std::string> executable_path(const std::string& proc_root);
// Names of the processes under `proc_root`, in process-id order.
Result<std::vector<std::string>> list_process_names(const std::string& proc_root);
// The file name of an executable link target, without a " (deleted)" mark.
std::string process_name_from_exe_link(std::string_view link_target);

// A whole small file, or nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path);

}  // namespace mabrint::host::linux_host
