/*
 * Writes the text to "<path>.tmp" and renames that over the target, removing the temporary file
 * when either step fails.
 */
#include "desktop/plugins/atomic_file.hpp"

#include <fstream>

namespace mabrint::desktop::plugins {

namespace fs = std::filesystem;

Status replace_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return make_error("failed to create directory at path: " + path.parent_path().string() + ": " + ec.message());
    auto temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        // Closing first flushes the buffer, so a full disk shows up here and not after the rename.
        if (!out) {
            fs::remove(temp, ec);
            return make_error("failed to write file at path: " + path.string());
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        // A separate code keeps the rename's error for the message.
        std::error_code ignored;
        fs::remove(temp, ignored);
        return make_error("failed to write file at path: " + path.string() + ": " + ec.message());
    }
    return {};
}

}  // namespace mabrint::desktop::plugins
