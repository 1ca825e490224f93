#pragma once
// A temporary folder for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>
#include <string_view>

namespace host_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes `content` to `relative`, creating the folders on its way.
    std::filesystem::path write(const std::string& relative, std::string_view content) const;
    std::filesystem::path symlink(const std::string& relative, const std::string& target) const;

private:
    std::filesystem::path path_;
};

}  // namespace host_test
