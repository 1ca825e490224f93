#include "shell/taskbar_identity.hpp"

#include "desktop/plugins/framework_plugins.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace mabrint::shell {


std::string desktop_entry_text(const std::string& exe, const std::string& product_name) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + product_name + "\n"
           "Exec=" + desktop::plugins::desktop_exec_quote(exe) + "\n"
           "StartupWMClass=com.mabrint.app\n"
           "Terminal=false\n"
           "Actions=new-window;\n"
           "\n"
           "[Desktop Action new-window]\n"
           "Name=新窗口\n"
           "Comment=打开一个新的窗口\n"
           "Exec=" + desktop::plugins::desktop_exec_quote(exe) + " --new-window\n";
}

Status setup_jump_list(const std::string& identifier, const std::string& product_name) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) return make_error("cannot find the program's own path");
    path[n] = '\0';
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        return make_error("no data directory");
    std::error_code ec;
    std::filesystem::create_directories(base / "applications", ec);
    if (ec) return make_error(ec.message());
    auto target = base / "applications" / (identifier + ".desktop");
    auto temp = target;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << desktop_entry_text(path, product_name);
        if (!out) return make_error("cannot write " + temp.string());
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) return make_error(ec.message());
    return {};
}

}  // namespace mabrint::shell
