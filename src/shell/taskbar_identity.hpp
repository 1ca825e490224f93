#pragma once
// One identity for every window and instance: the program class and
// application id, the application icon, plus a desktop entry whose "new
// window" action starts another instance (the desktop's counterpart of a
// taskbar jump list).
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/page_assets.hpp"

namespace mabrint::shell {

inline constexpr const char* kAppUserModelId = "Mabrint.Mabrint";

// The application icon, drawn for these sizes (icons/mabrint.svg); the page
// build carries the PNGs as "/icons/mabrint-<size>.png".
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct AppIcon {
    int size = 0;
    std::string png;
};
// The icon images the build embeds, smallest first; missing sizes are left out.
std::vector<AppIcon> app_icons(const desktop::PageAssets& assets);

// The desktop entry text for the executable at `exe`, naming the icon `icon`.
std::string desktop_entry_text(const std::string& exe, const std::string& product_name, const std::string& icon);

// Writes `text` to `path` (through a temporary file) only when the file does
// not already hold exactly that; answers whether it wrote.
Result<bool> write_if_changed(const std::filesystem::path& path, const std::string& text);

// Under `data_home` (the XDG data folder): the icons in the hicolor theme as
// "<identifier>.png" and applications/<identifier>.desktop, each written only
// when it differs from what is there.
Status setup_jump_list(const std::filesystem::path& data_home, const std::string& identifier,
                       const std::string& product_name, const std::vector<AppIcon>& icons);

}  // namespace mabrint::shell
