/*
 * Encrypts and decrypts texts with AES-256-GCM under one key kept in a file. seal and open take
 * the mutex and ask key() for the key, which comes from the cached copy, from the key file, or
 * from write_new_key when that file is missing or empty. key() does no locking itself and relies
 * on its caller holding the mutex. seal lays out nonce, ciphertext and tag by the fixed sizes
 * below and open cuts them apart by the same sizes, so a change to one side alone makes stored
 * texts unreadable.
 */
#include "store/secret_box.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace mabrint::store {

namespace {

// AES-256 takes 32 key bytes. Twelve is the nonce length OpenSSL assumes for GCM, so no call sets
// it; another length would need one in both seal and open.
constexpr std::size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
constexpr const char* kPrefix = "v1:";

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string base64(const std::vector<unsigned char>& bytes) {
    // The extra byte is for the terminating NUL that EVP_EncodeBlock writes; the resize drops it.
    // For 28 bytes that is 4 * 10 + 1 = 41, cut to 40.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> unbase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" returns 3, two of them padding,
    // which leaves the single byte 0x41.
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

namespace {

// The folder's entry for a renamed or linked file survives a crash only once
// the folder itself is synced.
void sync_folder(const std::filesystem::path& folder) {
    // Best effort: a folder that cannot be opened or synced does not undo a key already in place.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// Owns one descriptor, or none when it is negative. Copying is barred because two owners would
// close the same number twice. Closing also gives up a flock held through it.
struct Fd {
    explicit Fd(int fd) : fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

}  // namespace

Result<std::vector<unsigned char>> SecretBox::key() {
    if (key_) return *key_;
    std::error_code ec;
    // The error code is not looked at here; if the folder is missing, creating the temporary file
    // fails and reports it.
    std::filesystem::create_directories(key_file_.parent_path(), ec);
    // Another instance may create or replace the file meanwhile: whoever
    // loses a race reads what the winner put in place.
    for (int round = 0; round < 8; ++round) {
        // Opened anew in each round, because the path may name another file by now.
        Fd existing(::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC));
        // Only a missing file leads on to making a key; lack of permission, for example, is
        // reported instead.
        if (existing.fd < 0 && errno != ENOENT)
            return make_error("读取密钥文件失败 " + key_file_.string() + ": " + os_error(errno));
        if (existing.fd >= 0) {
            struct stat st {};
            // Asks the open descriptor, not the path, so the size and the bytes read below belong
            // to the same file.
            if (::fstat(existing.fd, &st) != 0)
                return make_error("读取密钥文件失败 " + key_file_.string() + ": " + os_error(errno));
            if (st.st_size > 0) {
                // A key others can read protects nothing; tighten it rather than refuse.
                if (st.st_mode & (S_IRWXG | S_IRWXO)) ::fchmod(existing.fd, 0600);
                std::vector<unsigned char> bytes(kKeySize);
                // A file of 20 bytes, say, is reported as damaged and left where it is, since a
                // new key could not open what the old one sealed. Of a longer file only the first
                // 32 bytes are used.
                if (::read(existing.fd, bytes.data(), kKeySize) != static_cast<ssize_t>(kKeySize))
                    return make_error("密钥文件已损坏 " + key_file_.string());
                key_ = bytes;
                return bytes;
            }
            // Empty: left by a crash between creating and writing, it can
            // never have sealed anything, so a new key takes its place.
        }
        // The descriptor is -1 when there is no file, which selects linking; otherwise it is the
        // empty file to be replaced. existing stays open through the call, and so does the lock
        // taken on it.
        auto made = write_new_key(existing.fd);
        if (!made) return make_error(made.error());
        if (made.value()) {
            key_ = *made.value();
            return *key_;
        }
    }
    return make_error("创建密钥文件失败 " + key_file_.string());
}

// Writes a fresh key to a temporary file beside the key file and puts it in
// place whole: linked when there is no key file (failing if one appeared),
// renamed over an empty one while holding that file's lock and only if the
// path still names it. Nothing when another instance got there first.
Result<std::optional<std::vector<unsigned char>>> SecretBox::write_new_key(int empty_fd) {
    std::vector<unsigned char> bytes(kKeySize);
    if (RAND_bytes(bytes.data(), kKeySize) != 1) return make_error("生成密钥失败");
    // Must be in the same folder, as link and rename do not cross file systems. mkostemp writes
    // the real name over the X's in temp.
    std::string temp = key_file_.string() + ".new-XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (fd.fd < 0) return make_error("创建密钥文件失败 " + key_file_.string() + ": " + os_error(errno));
    struct Unlink {
        const std::string& path;
        ~Unlink() { ::unlink(path.c_str()); }
    } remove_temp{temp};
    // Synced before it gets its final name, so that a crash cannot leave that name on unwritten
    // content.
    if (::write(fd.fd, bytes.data(), kKeySize) != static_cast<ssize_t>(kKeySize) || ::fsync(fd.fd) != 0)
        return make_error("写入密钥文件失败 " + key_file_.string());

    if (empty_fd < 0) {
        // link refuses to overwrite, whereas rename would silently replace a key another instance
        // had just created and perhaps used.
        if (::link(temp.c_str(), key_file_.c_str()) != 0) {
            if (errno == EEXIST) return std::optional<std::vector<unsigned char>>{};
            return make_error("创建密钥文件失败 " + key_file_.string() + ": " + os_error(errno));
        }
    } else {
        // Waits for an instance doing the same replacement. Afterwards the file held may still be
        // empty while the path already names the winner's file; the inode comparison below detects
        // that.
        if (::flock(empty_fd, LOCK_EX) != 0)
            return make_error("创建密钥文件失败 " + key_file_.string() + ": " + os_error(errno));
        struct stat held {}, named {};
        const bool still_empty = ::fstat(empty_fd, &held) == 0 && held.st_size == 0 &&
                                 ::stat(key_file_.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
                                 named.st_dev == held.st_dev;
        if (!still_empty) return std::optional<std::vector<unsigned char>>{};
        if (::rename(temp.c_str(), key_file_.c_str()) != 0)
            return make_error("创建密钥文件失败 " + key_file_.string() + ": " + os_error(errno));
    }
    sync_folder(key_file_.parent_path());
    return std::optional<std::vector<unsigned char>>(std::move(bytes));
}

Result<std::string> SecretBox::seal(const std::string& plain) {
    std::lock_guard lock(mutex_);
    auto k = key();
    if (!k) return make_error(k.error());
    // GCM keeps the text's length: 5 bytes give 12 + 5 + 16 = 33, which is 44 characters in Base64
    // and 47 with the prefix.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    // A nonce used twice under the same key would break GCM's protection of both texts.
    if (RAND_bytes(out.data(), kNonceSize) != 1) return make_error("生成随机数失败");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The order is fixed: the tag exists only after EncryptFinal, which adds no bytes of its own
    // in GCM.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k->data(), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + plain.size()) != 1)
        return make_error("加密失败");
    return std::string(kPrefix) + base64(out);
}

Result<std::string> SecretBox::open(const std::string& sealed) {
    std::lock_guard lock(mutex_);
    if (sealed.rfind(kPrefix, 0) != 0) return make_error("无法识别的加密数据");
    auto bytes = unbase64(sealed.substr(std::strlen(kPrefix)));
    // The shortest valid input is a sealed empty text of 28 bytes; anything less would make the
    // subtraction for text_size wrap around.
    if (!bytes || bytes->size() < kNonceSize + kTagSize) return make_error("无法识别的加密数据");
    auto k = key();
    if (!k) return make_error(k.error());
    const std::size_t text_size = bytes->size() - kNonceSize - kTagSize;
    std::string plain(text_size, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The tag is set before DecryptFinal, which checks it. Until that succeeds plain holds
    // unverified bytes, so it is returned only afterwards. A wrong key and altered data fail
    // alike.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k->data(), bytes->data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes->data() + kNonceSize,
                          static_cast<int>(text_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            bytes->data() + kNonceSize + text_size) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1)
        return make_error("解密失败：数据已损坏或密钥不符");
    return plain;
}

}  // namespace mabrint::store
