/*
 * Turns downloaded bytes into a package once their signature verifies, and puts such a package in
 * place of a target file. Installing takes only the verified type, whose constructor is private,
 * so the check cannot be skipped by passing plain bytes. The new content is completed in a
 * temporary file before a rename makes it visible.
 */
#include "update/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mabrint::update {

namespace {

std::string failure(const std::filesystem::path& target, const char* what, int err) {
    return "failed to install the update to " + target.string() + ": " + what + ": " + std::strerror(err);
}

}  // namespace

Result<VerifiedPackage> verify_package(std::vector<std::uint8_t> bytes, std::string_view signature_base64,
                                       const MinisignPublicKey& key) {
    // The bytes are moved only after this call, which reads them through a span.
    auto verified = verify_minisign(bytes, signature_base64, key);
    if (!verified) return make_error(verified.error());
    return VerifiedPackage(std::move(bytes));
}

Status install_package(const VerifiedPackage& package, const std::filesystem::path& target) {
    // The temporary file must share the target's folder, since a rename cannot cross file systems.
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    mode_t mode = 0755;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return make_error(failure(target, "not a regular file", EINVAL));
        // Keeps the set-id and sticky bits along with the ordinary permissions.
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return make_error(failure(target, "stat", errno));
    }

    // For "/opt/app" the pattern is "/opt/.app.update-XXXXXX"; mkostemp fills in the X's within
    // this same string, which later calls use as the path.
    std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return make_error(failure(target, "create", errno));
    const auto abandon = [&](const char* what) {
        // Saved first, because close and unlink may overwrite errno.
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return make_error(failure(target, what, err));
    };
    // mkostemp creates the file with mode 0600; fchmod sets the wanted mode regardless of the
    // umask.
    if (::fchmod(fd, mode) != 0) return abandon("chmod");
    const auto& bytes = package.bytes();
    std::size_t written = 0;
    // A write may take only part of the data or be interrupted by a signal, so it goes on from
    // `written`.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write");
        }
        written += static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the target name on incomplete content.
    if (::fsync(fd) != 0) return abandon("fsync");
    // Does not use `abandon`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return make_error(failure(target, "close", err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return make_error(failure(target, "rename", err));
    }
    // The rename itself survives a crash only once the folder is on disk.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    // A folder that could not be opened or flushed is not reported, as the new file is already in
    // place.
    return {};
}

Result<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("failed to find the running program: " + ec.message());
    // Once replaced, the link names the old file as "<path> (deleted)".
    const std::string suffix = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app"; a text that is nothing but the suffix is left
    // alone.
    std::string text = path.string();
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.resize(text.size() - suffix.size());
    return std::filesystem::path(text);
}

}  // namespace mabrint::update
