#pragma once
// Whole-file reads and the existence check behind the page's file commands.
// The path is used exactly as given; relative paths resolve against the
// current directory.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace mabrint::host {

// A descriptor opened read-only, closed on scope exit.
class ReadOnlyFile {
public:
    static Result<ReadOnlyFile> open(const std::string& path);
    ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
    ~ReadOnlyFile();
    int fd() const { return fd_; }
    // Reads up to `size` bytes; 0 means the end. Interrupted reads are resumed.
    Result<std::size_t> read_some(void* data, std::size_t size) const;

private:
    explicit ReadOnlyFile(int fd) : fd_(fd) {}
    int fd_;
};

// The whole file, trimmed of White_Space at both ends; fails with
// "Failed to read file {path}: {reason}".
Result<std::string> read_text_file(const std::string& path);
Result<std::vector<std::uint8_t>> read_binary_file(const std::string& path);
// True when the path's metadata can be read, following symbolic links.
bool file_exists(const std::string& path);

}  // namespace mabrint::host
