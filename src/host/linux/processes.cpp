// The process list and the program's own path, from /proc.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/utf8.hpp"
#include "host/linux/sources.hpp"
#include "host/os_error.hpp"
#include "host/unicode_text.hpp"

namespace mabrint::host::linux_host {

namespace {

Result<std::string> read_link(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        // readlink adds no terminator and does not report a cut, so its count is all there is to
        // go by. A path of exactly 256 bytes fills the first buffer and is read again with 512.
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return os_error(errno);
        // A full buffer may mean a cut path: grow until it fits.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The whole name must be a decimal number: "1234" is a process, "self" and "12a" are not.
std::optional<std::uint64_t> pid_of(const char* name) {
    const std::string_view text(name);
    std::uint64_t pid = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return pid;
}

}  // namespace

std::string process_name_from_exe_link(std::string_view link_target) {
    static constexpr std::string_view deleted = " (deleted)";
    // The mark goes before the path is split: "/usr/bin/foo (deleted)" becomes "/usr/bin/foo",
    // then "foo". A target without a slash is returned whole.
    if (link_target.ends_with(deleted)) link_target.remove_suffix(deleted.size());
    const std::size_t slash = link_target.rfind('/');
    return std::string(slash == std::string_view::npos ? link_target : link_target.substr(slash + 1));
}

// First collects the ids, then looks up each name, so a process may end in between. Several
// processes of one program each add their name.
Result<std::vector<std::string>> list_process_names(const std::string& proc_root) {
    DIR* dir = ::opendir(proc_root.c_str());
    if (!dir) return os_error(errno);
    std::vector<std::uint64_t> pids;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        // A failing walk ends it; what was read so far stands.
        if (!entry) break;
        if (const auto pid = pid_of(entry->d_name)) pids.push_back(*pid);
    }
    ::closedir(dir);
    // Sorting numbers puts 9 before 10, which sorting the names as text would not.
    std::sort(pids.begin(), pids.end());

    std::vector<std::string> names;
    for (const auto pid : pids) {
        const std::string base = proc_root + "/" + std::to_string(pid);
        std::string raw;
        // The link can also be refused for another user's process; that process is then named from
        // comm, which the kernel keeps short.
        if (auto link = read_link(base + "/exe")) {
            raw = process_name_from_exe_link(*link);
        } else if (auto comm = read_small_file(base + "/comm")) {
            // Kernel threads have no executable; their command name stands in.
            raw = std::move(*comm);
            if (raw.ends_with('\n')) raw.pop_back();
        } else {
            continue;  // the process ended during the walk
        }
        if (raw.empty()) continue;
        std::string name = utf8::decode_lossy(raw);
        // Blank names are dropped, but a name that stays keeps its outer blanks.
        if (trim_white_space(name).empty()) continue;
        names.push_back(std::move(name));
    }
    // A success therefore holds at least one name.
    if (names.empty()) return make_error("process list is empty");
    return names;
}

}  // namespace mabrint::host::linux_host
