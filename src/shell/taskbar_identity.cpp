/*
 * Gives the program its icon and launcher in the user's desktop. app_icons takes the images from
 * the embedded pages, and setup_jump_list writes them to the icon theme, followed by a desktop
 * entry that names them. Both kinds of file go through write_if_changed, so a start with nothing
 * new leaves them untouched.
 */
#include "shell/taskbar_identity.hpp"

#include "desktop/plugins/framework_plugins.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace mabrint::shell {

// A size without an embedded image is skipped, so the list may be shorter than kIconSizes or even
// empty.
std::vector<AppIcon> app_icons(const desktop::PageAssets& assets) {
    std::vector<AppIcon> icons;
    for (int size : kIconSizes)
        if (auto png = assets.fetch("/icons/mabrint-" + std::to_string(size) + ".png"))
            icons.push_back({size, std::move(*png)});
    return icons;
}

// The window class is fixed text here, while run sets the program name from the configured
// identifier; they have to agree for the desktop to match windows to this entry.
std::string desktop_entry_text(const std::string& exe, const std::string& product_name, const std::string& icon) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + product_name + "\n"
           "Exec=" + desktop::plugins::desktop_exec_quote(exe) + "\n"
           "Icon=" + icon + "\n"
           "StartupWMClass=com.mabrint.app\n"
           "Terminal=false\n"
           "Actions=new-window;\n"
           "\n"
           "[Desktop Action new-window]\n"
           "Name=新窗口\n"
           "Exec=" + desktop::plugins::desktop_exec_quote(exe) + " --new-window\n";
}

// Returns true when it wrote and false when the content was already the same. A file that is
// missing or cannot be read counts as changed.
Result<bool> write_if_changed(const std::filesystem::path& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.bad() && current == text) return false;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return make_error(ec.message());
    auto temp = path;
    temp += ".tmp";
    {
        // The text goes to a neighbouring file, and this block closes it before the rename. Being
        // in the same folder, the rename replaces the old file in one step, so readers do not meet
        // half a file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return make_error("cannot write " + temp.string());
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) return make_error(ec.message());
    return true;
}

Status setup_jump_list(const std::filesystem::path& data_home, const std::string& identifier,
                       const std::string& product_name, const std::vector<AppIcon>& icons) {
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) return make_error("cannot find the program's own path");
    path[n] = '\0';
    for (const auto& icon : icons) {
        const std::string size = std::to_string(icon.size);
        // Size 48 ends up in icons/hicolor/48x48/apps, under the identifier that the entry gives
        // as its icon name.
        auto file = data_home / "icons" / "hicolor" / (size + "x" + size) / "apps" / (identifier + ".png");
        if (auto written = write_if_changed(file, icon.png); !written) return make_error(written.error());
    }
    auto entry = write_if_changed(data_home / "applications" / (identifier + ".desktop"),
                                  desktop_entry_text(path, product_name, identifier));
    if (!entry) return make_error(entry.error());
    return {};
}

}  // namespace mabrint::shell
