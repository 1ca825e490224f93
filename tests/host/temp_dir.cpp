/*
 * Creates a uniquely named folder, fills it with files and links on request, and deletes it on
 * destruction.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace host_test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "mabrint-host-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The path has to be relative: joining an absolute one would discard path_ and write outside the
// folder.
fs::path TempDir::write(const std::string& relative, std::string_view content) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
}

fs::path TempDir::symlink(const std::string& relative, const std::string& target) const {
    const fs::path link = path_ / relative;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    return link;
}

}  // namespace host_test
