#pragma once
// The bodies of the host-information commands. The device-identifier bodies
// never fail: whatever goes wrong ends in "NA".
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mabrint::host {

// Where the machine's facts are read; tests point these at fixture folders.
struct HostPaths {
    std::string sys_root = "/sys";
    std::string proc_root = "/proc";
    std::string udev_root = "/run/udev";
    std::string mount_table = "/proc/self/mounts";
    std::string root_path = "/";
};

std::string cpu_serial();
std::string disk_serial(const HostPaths& paths = {});
std::string system_disk_info(const HostPaths& paths = {});
std::string system_disk_serial(const HostPaths& paths = {});
Result<std::string> local_ip_for_target(std::string_view target);
std::string mac_address_for_ip(std::string_view ip, const HostPaths& paths = {});
Result<std::vector<std::string>> list_process_names(const HostPaths& paths = {});

}  // namespace mabrint::host
