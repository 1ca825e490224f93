/*
 * Reads whole files into memory through a descriptor that closes itself, and checks whether a path
 * exists. Both readers share read_whole, which sizes its buffer from fstat but stops only at the
 * end of file reported by read_some, so a file that grows, shrinks or reports size 0 is still read
 * to its end. The text reader then demands valid UTF-8 before trimming.
 */
#include "host/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "base/utf8.hpp"
#include "host/os_error.hpp"
#include "host/unicode_text.hpp"

namespace mabrint::host {

Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path) {
    // c_str would end the path at the NUL and open a different file.
    if (path.find('\0') != std::string::npos) return make_error(std::string(nul_in_path_text));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return ReadOnlyFile(fd);
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> ReadOnlyFile::read_some(void* data, std::size_t size) const {
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return os_error(errno);
    }
}

namespace {

Error read_failure(const std::string& path, const std::string& reason) {
    return make_error("Failed to read file " + path + ": " + reason);
}

// Reads the whole file into a buffer reserved once from its size.
template <class Buffer>
Result<Buffer> read_whole(const std::string& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return read_failure(path, file.error());
    struct stat info {};
    Buffer buffer;
    try {
        // The size is only a first guess; if fstat fails, the buffer stays empty and the probe
        // below does the reading.
        if (::fstat(file->fd(), &info) == 0 && info.st_size > 0) buffer.resize(static_cast<std::size_t>(info.st_size));
        std::size_t used = 0;
        for (;;) {
            if (used < buffer.size()) {
                auto n = file->read_some(buffer.data() + used, buffer.size() - used);
                if (!n) return read_failure(path, n.error());
                if (*n == 0) break;
                used += *n;
                continue;
            }
            // The buffer is full: probe for more before growing it, so a file
            // whose size was known costs one allocation.
            char probe[8192];
            auto n = file->read_some(probe, sizeof probe);
            if (!n) return read_failure(path, n.error());
            if (*n == 0) break;
            // At least doubling keeps regrowth rare. From size 0, a probe of 8192 bytes gives a
            // buffer of 8192; a further 100 make it 16384 with 8292 used.
            buffer.resize(std::max(buffer.size() * 2, used + *n));
            std::copy_n(probe, *n, reinterpret_cast<char*>(buffer.data()) + used);
            used += *n;
        }
        // Cuts off the part never filled, left by doubling or by a file that shrank.
        buffer.resize(used);
    } catch (const std::bad_alloc&) {
        return read_failure(path, "out of memory");
    } catch (const std::length_error&) {
        // resize throws length_error for a size beyond the container's max_size.
        return read_failure(path, "out of memory");
    }
    return buffer;
}

}  // namespace

Result<std::string> read_text_file(const std::string& path) {
    auto content = read_whole<std::string>(path);
    if (!content) return make_error(content.error());
    if (!utf8::is_valid(*content)) return read_failure(path, "stream did not contain valid UTF-8");
    return std::string(trim_white_space(*content));
}

Result<std::vector<std::uint8_t>> read_binary_file(const std::string& path) {
    return read_whole<std::vector<std::uint8_t>>(path);
}

bool file_exists(const std::string& path) {
    // stat would see only the part before the NUL.
    if (path.find('\0') != std::string::npos) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace mabrint::host
