#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/host_info.hpp"
#include "host/linux/sources.hpp"
#include "temp_dir.hpp"

using namespace mabrint::host;

namespace {

// Keeps missing serials as empty optionals, so a row without one shows up as a mismatch instead of
// vanishing from the comparison.
std::vector<std::optional<std::string>> serials(const std::vector<DiskDriveRow>& rows) {
    std::vector<std::optional<std::string>> out;
    for (const auto& row : rows) out.push_back(row.SerialNumber);
    return out;
}

// A folder shaped like /sys with a few block devices and a udev database.
struct BlockFixture {
    host_test::TempDir sys, udev;
    // Creates both the dev file with the device number and the device folder. The folder matters:
    // loop0 below has a number and a serial but no such folder, and gets no row.
    void disk(const std::string& name, const std::string& dev) const {
        sys.write("block/" + name + "/dev", dev + "\n");
        std::filesystem::create_directories(sys.path() / "block" / name / "device");
    }
};

TEST(HostDevices, DiskSerialsFromUdevAndSysfs) {
    BlockFixture f;
    f.disk("sda", "8:0");
    // The udev file is named after the device number, so 8:0 leads to data/b8:0. The value is
    // taken from ID_SERIAL_SHORT, not from ID_SERIAL, and keeps its surrounding spaces in the row.
    f.udev.write("data/b8:0", "S:disk/by-id/ata-X\nE:ID_SERIAL=WDC_X_WD-123\nE:ID_SERIAL_SHORT=  WD-WX11A123  \n");
    f.disk("nvme0n1", "259:0");
    f.sys.write("block/nvme0n1/device/serial", "S3Z9NB0K123456      \n");
    f.disk("sr0", "11:0");
    // With this type the device gets no row, although udev has a serial for it.
    f.sys.write("block/sr0/device/type", "5\n");
    f.udev.write("data/b11:0", "E:ID_SERIAL_SHORT=OPTICAL\n");
    f.disk("vda", "254:0");
    f.sys.write("block/vda/serial", "1016634431012328");
    f.disk("vdb", "254:16");  // no serial anywhere: no row
    f.sys.write("block/loop0/dev", "7:0\n");  // no device behind it
    f.sys.write("block/loop0/serial", "LOOP\n");

    const auto rows = linux_host::disk_drive_rows(f.sys.str(), f.udev.str());
    // The rows are expected in order of device name, not of creation: nvme0n1, sda, vda.
    EXPECT_EQ(serials(rows), (std::vector<std::optional<std::string>>{
                                 "S3Z9NB0K123456      ", "  WD-WX11A123  ", "1016634431012328"}));

    HostPaths paths;
    paths.sys_root = f.sys.str();
    paths.udev_root = f.udev.str();
    // The first row supplies the serial, and its trailing padding is removed only here.
    EXPECT_EQ(disk_serial(paths), "S3Z9NB0K123456");

    paths.sys_root = f.sys.str() + "/none";
    EXPECT_EQ(disk_serial(paths), "NA");
}

TEST(HostDevices, RootFileSystemFromTheMountTable) {
    struct Case {
        const char* name;
        std::string table;
        std::optional<std::string> fs;
    };
    // The second field is the mount point and the third the type. Escapes are decoded field by
    // field: "\040" is a space, so "/\040" becomes "/ " and is not the root, while "fuse\040x"
    // becomes "fuse x". When several lines mount the root, the last one counts.
    const std::vector<Case> cases = {
        {"plain", "proc /proc proc rw 0 0\n/dev/vda / ext4 rw,relatime 0 0\n", "ext4"},
        {"later mount hides earlier", "rootfs / rootfs rw 0 0\noverlay / overlay rw 0 0\ntmpfs /tmp tmpfs rw 0 0", "overlay"},
        {"escaped mount point is not root", "/dev/sdb /\\040 vfat rw 0 0\n", std::nullopt},
        {"escaped type", "/dev/sdb / fuse\\040x rw 0 0\n", "fuse x"},
        {"no root", "proc /proc proc rw 0 0\n", std::nullopt},
        {"short line", "/dev/vda /\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_host::root_file_system(c.table), c.fs) << c.name;
}

TEST(HostDevices, SystemDiskInfoFromAFixtureMountTable) {
    host_test::TempDir dir;
    HostPaths paths;
    paths.mount_table = dir.write("mounts", "/dev/vda / xfs rw 0 0\n").string();
    paths.root_path = dir.str();
    // The type comes from the table, but the size is that of the real file system under root_path,
    // so only its form can be checked, such as "120G" or "0.50G".
    EXPECT_TRUE(std::regex_match(system_disk_info(paths), std::regex("C\\^xfs\\^([0-9]+G|0\\.[0-9]{2}G|1\\.00G)")))
        << system_disk_info(paths);

    paths.root_path = dir.str() + "/none";  // size unknown
    // An unknown size replaces just its own field, whereas a missing root entry or table turns the
    // whole answer into "NA".
    EXPECT_EQ(system_disk_info(paths), "C^xfs^NA");

    paths.mount_table = dir.write("mounts2", "proc /proc proc rw 0 0\n").string();
    EXPECT_EQ(system_disk_info(paths), "NA");
    paths.mount_table = dir.str() + "/no-table";
    EXPECT_EQ(system_disk_info(paths), "NA");
}

TEST(HostDevices, LiveIdentifiersHaveTheirShapes) {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_TRUE(std::regex_match(cpu_serial(), std::regex("[0-9A-F]{16}"))) << cpu_serial();
#endif
    EXPECT_TRUE(std::regex_match(system_disk_serial(), std::regex("[0-9A-F]{4}-[0-9A-F]{4}"))) << system_disk_serial();
    // Two calls must agree, as an identifier that changed between calls would be of no use.
    EXPECT_EQ(system_disk_serial(), system_disk_serial());
    EXPECT_TRUE(std::regex_match(system_disk_info(), std::regex("C\\^[^^]+\\^([0-9]+G|0\\.[0-9]{2}G|1\\.00G)")))
        << system_disk_info();
    const std::string disk = disk_serial();
    // Holds with or without a readable serial, because "NA" is not empty either.
    EXPECT_FALSE(disk.empty());
    EXPECT_LE(disk.size(), 32u);

    HostPaths missing;
    // Only this path is replaced; the other members keep their defaults.
    missing.root_path = "/nonexistent-root-for-test";
    EXPECT_EQ(system_disk_serial(missing), "NA");
}

}  // namespace
