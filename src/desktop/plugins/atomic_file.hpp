#pragma once
// Replacing a small file whole: written beside it and renamed over it, so a
// reader (or a crash) never sees half of it. The folder is created first.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace mabrint::desktop::plugins {

Status replace_file(const std::filesystem::path& path, const std::string& text);

}  // namespace mabrint::desktop::plugins
