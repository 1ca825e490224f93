// The file-access plug-in ("fs"): whole-file reads and writes, folders and
// metadata, every path checked against the file scope first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/plugin_args.hpp"

namespace mabrint::desktop::plugins {

namespace fs = std::filesystem;
using nlohmann::json;

Result<fs::path> resolve_scoped_path(const PluginPaths& paths, const FsScope& scope, const std::string& path,
                                     std::optional<std::int64_t> base_dir) {
    // With no base folder the path is taken as given, so a relative one fails the absolute check
    // below and is not resolved against the working folder.
    fs::path target = path;
    if (base_dir) {
        auto base = paths.base_directory(static_cast<int>(*base_dir));
        // The lookup takes an int, so the number must survive the narrowing unchanged. With a
        // 32-bit int, 4294967297 would turn into 1 and be taken for folder 1; the comparison
        // rejects it.
        if (!base || *base_dir != static_cast<int>(*base_dir))
            return make_error("unknown base directory: " + std::to_string(*base_dir));
        // Joining with an absolute path drops the base: "/data" joined with "/etc/x" gives
        // "/etc/x". The scope check therefore has to look at the joined path, not at the base.
        target = *base / fs::path(path);
    }
    if (!target.is_absolute() || !scope.allows(target)) return make_error("forbidden path: " + target.string());
    // Callers get the same lexical form that the scope judged, so "/a/b/../c" reaches the file
    // calls as "/a/c".
    return normalise(target);
}

namespace {

// Takes the error number as an argument so that a caller can save errno before a cleanup call such
// as close overwrites it.
std::string os_error(int err) { return std::strerror(err); }

// Reads the call's `path` and `options.baseDir` and resolves them in scope.
Result<fs::path> scoped_path(const Invoke& call, const PluginContext& context) {
    auto path = string_arg(call, call.args.get(), "path");
    if (!path) return make_error(path.error());
    auto options = options_arg(call);
    if (!options) return make_error(options.error());
    auto base = optional_int_arg(call, *options, "baseDir");
    if (!base) return make_error(base.error());
    // `base` is a result around an optional: one dereference removes the result, and the optional
    // inside may still be empty, which means no base folder was given.
    return resolve_scoped_path(context.paths, *context.scope, *path, *base);
}

// Reads until end of file and does not ask for the size first, so a file that reports size 0 or
// grows meanwhile is still read to its end. The whole content is held in memory.
Result<std::string> read_whole(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error("failed to open file at path: " + path.string() + ": " + os_error(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has moved no data, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may change errno and so the reason reported.
            int err = errno;
            ::close(fd);
            return make_error("failed to read file at path: " + path.string() + ": " + os_error(err));
        }
        if (n == 0) break;
        // Appending with an explicit length keeps zero bytes, which binary files contain.
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The defaults describe a plain save: create the file if it is missing, otherwise replace its
// content.
struct WriteOptions {
    bool append = false;
    bool create = true;
    bool create_new = false;
    std::optional<std::int64_t> mode;
};

// Reads all four options before checking them. When several are bad, the error reported is the
// first in the order append, create, createNew, mode.
Result<WriteOptions> write_options(const Invoke& call) {
    auto options = options_arg(call);
    if (!options) return make_error(options.error());
    WriteOptions out;
    auto append = bool_arg(call, *options, "append", false);
    auto create = bool_arg(call, *options, "create", true);
    auto create_new = bool_arg(call, *options, "createNew", false);
    auto mode = optional_int_arg(call, *options, "mode");
    if (!append) return make_error(append.error());
    if (!create) return make_error(create.error());
    if (!create_new) return make_error(create_new.error());
    if (!mode) return make_error(mode.error());
    out.append = *append;
    out.create = *create;
    out.create_new = *create_new;
    out.mode = *mode;
    return out;
}

Status write_whole(const fs::path& path, const std::string& data, const WriteOptions& options) {
    // Without append the old content is cut off at open. `create_new` takes precedence over
    // `create`: O_EXCL makes the open fail if the path already exists. With both off, a missing
    // file is an error.
    int flags = O_WRONLY | O_CLOEXEC | (options.append ? O_APPEND : O_TRUNC);
    if (options.create_new)
        flags |= O_CREAT | O_EXCL;
    else if (options.create)
        flags |= O_CREAT;
    // The mode matters only when this open creates the file, and the process umask still applies:
    // 0666 under umask 022 gives 0644. An existing file keeps its permissions.
    const mode_t mode = options.mode ? static_cast<mode_t>(*options.mode) : 0666;
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) return make_error("failed to open file at path: " + path.string() + ": " + os_error(errno));
    std::size_t done = 0;
    // One write may take fewer bytes than offered. If 4 of 10 are taken, `done` becomes 4 and the
    // next round offers the remaining 6. Empty data skips the loop, leaving an empty file, or an
    // unchanged one when appending.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return make_error("failed to write file at path: " + path.string() + ": " + os_error(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so success is not answered before
    // this check.
    if (::close(fd) != 0)
        return make_error("failed to write file at path: " + path.string() + ": " + os_error(errno));
    return {};
}

// Milliseconds since the epoch, with the rest below a millisecond dropped: 2 s and 345678901 ns
// give 2345. Widening to 64 bits comes before the multiplication so that it cannot overflow a
// narrower time type.
json time_ms(const struct timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// With `is_symlink` set, the file and folder flags are both false, so at most one of the three is
// true. `readonly` looks only at the write bits, not at who is asking: 0444 gives true, while 0644
// gives false because the owner's bit remains.
json file_info(const struct stat& st, bool is_symlink) {
    // Keys as the page's FileInfo reads them.
    return json{{"isFile", !is_symlink && S_ISREG(st.st_mode)},
                {"isDirectory", !is_symlink && S_ISDIR(st.st_mode)},
                {"isSymlink", is_symlink},
                {"size", static_cast<std::uint64_t>(st.st_size)},
                {"mtime", time_ms(st.st_mtim)},
                {"atime", time_ms(st.st_atim)},
                {"birthtime", nullptr},
                {"readonly", (st.st_mode & 0222) == 0},
                {"fileAttributes", nullptr},
                {"dev", static_cast<std::uint64_t>(st.st_dev)},
                {"ino", static_cast<std::uint64_t>(st.st_ino)},
                {"mode", static_cast<std::uint32_t>(st.st_mode)},
                {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
                {"uid", static_cast<std::uint32_t>(st.st_uid)},
                {"gid", static_cast<std::uint32_t>(st.st_gid)},
                {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
                {"blksize", static_cast<std::int64_t>(st.st_blksize)},
                {"blocks", static_cast<std::int64_t>(st.st_blocks)}};
}

// Binary data arrives as a JSON array of byte values.
Result<std::string> bytes_arg(const Invoke& call) {
    const json* data = find_arg(call.args.get(), "data");
    if (!data) return make_error(invalid_arg(call, "data", "missing"));
    if (!data->is_array()) return make_error(invalid_arg(call, "data", "expected an array of bytes"));
    std::string out;
    out.reserve(data->size());
    for (const auto& b : *data) {
        // Parsed JSON stores whole numbers from zero up as unsigned, so -1 and 1.5 fail the first
        // test and 256 fails the second. One bad element rejects the whole array before any file
        // is opened.
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
            return make_error(invalid_arg(call, "data", "expected an array of bytes"));
        out.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    return out;
}

using Work = std::function<Result<json>()>;
// Each command checks its arguments on the main thread and returns the file
// work to run on the strand.
using Prepare = std::function<Result<Work>(const Invoke&, const PluginContext&)>;

PluginCommand command(std::shared_ptr<PluginContext> context, Prepare prepare) {
    // A preparation error is answered at once and nothing is queued. Otherwise the call is
    // answered exactly once, from the strand. The closure holds the context's shared pointer, so
    // the context lives as long as the command does.
    return [context, prepare = std::move(prepare)](Invoke& call) {
        auto work = prepare(call, *context);
        if (!work) {
            call.responder.reject(work.error());
            return;
        }
        context->answer_later(call, std::move(work).value());
    };
}

// A command whose only argument is its path.
PluginCommand path_command(std::shared_ptr<PluginContext> context, Result<json> (*body)(const fs::path&)) {
    // `body` is a plain function pointer, so the bodies passed in cannot capture anything; all
    // they get is the resolved path.
    return command(std::move(context), [body](const Invoke& call, const PluginContext& c) -> Result<Work> {
        auto path = scoped_path(call, c);
        if (!path) return make_error(path.error());
        return Work([body, path = *path] { return body(path); });
    });
}

}  // namespace

// A command's path is resolved against the scope before its work is queued, so a path outside the
// scope never reaches the strand. A new command should get its path through `scoped_path` in the
// same way.
std::map<std::string, PluginCommand> fs_commands(std::shared_ptr<PluginContext> context) {
    std::map<std::string, PluginCommand> commands;

    commands["read_text_file"] = path_command(context, [](const fs::path& path) -> Result<json> {
        auto text = read_whole(path);
        if (!text) return make_error(text.error());
        return json(std::move(text).value());
    });

    commands["read_file"] = path_command(context, [](const fs::path& path) -> Result<json> {
        auto bytes = read_whole(path);
        if (!bytes) return make_error(bytes.error());
        json out = json::array();
        // The reserve goes through the underlying array because the JSON value itself offers none.
        // It avoids repeated regrowth for large files.
        out.get_ref<json::array_t&>().reserve(bytes->size());
        // Iterating as unsigned char matters: byte 0xFF becomes 255, where a signed char would
        // give -1.
        for (unsigned char b : *bytes) out.push_back(b);
        return out;
    });

    // Text arrives as a string, binary data as a list of byte values.
    auto write = [context](Result<std::string> (*data_of)(const Invoke&)) {
        // Both write commands share this preparation and differ only in `data_of`, which turns the
        // argument into raw bytes. Path, data and options are all checked before the file is
        // opened and possibly truncated.
        return command(context, [data_of](const Invoke& call, const PluginContext& c) -> Result<Work> {
            auto path = scoped_path(call, c);
            if (!path) return make_error(path.error());
            auto data = data_of(call);
            if (!data) return make_error(data.error());
            auto options = write_options(call);
            if (!options) return make_error(options.error());
            // The work owns copies of everything it needs, since `call` is only borrowed during
            // preparation.
            return Work([path = *path, data = std::move(data).value(), options = *options]() -> Result<json> {
                if (auto st = write_whole(path, data, options); !st) return make_error(st.error());
                return json(nullptr);
            });
        });
    };
    commands["write_text_file"] = write([](const Invoke& call) { return string_arg(call, call.args.get(), "data"); });
    commands["write_file"] = write(bytes_arg);

    commands["exists"] = path_command(context, [](const fs::path& path) -> Result<json> {
        struct stat st;
        // stat follows symbolic links, so a link whose target is gone answers false. Any other
        // failure, such as a parent folder that may not be searched, also answers false and not an
        // error.
        return json(::stat(path.c_str(), &st) == 0);
    });

    commands["mkdir"] = command(context, [](const Invoke& call, const PluginContext& c) -> Result<Work> {
        auto path = scoped_path(call, c);
        if (!path) return make_error(path.error());
        auto options = options_arg(call);
        if (!options) return make_error(options.error());
        auto recursive = bool_arg(call, *options, "recursive", false);
        if (!recursive) return make_error(recursive.error());
        auto mode = optional_int_arg(call, *options, "mode");
        if (!mode) return make_error(mode.error());
        return Work([path = *path, recursive = *recursive, mode = *mode]() -> Result<json> {
            const std::string failed = "failed to create directory at path: " + path.string() + ": ";
            if (recursive) {
                std::error_code ec;
                // Folders that already exist are no error here, unlike in the plain mkdir below,
                // which fails when the path exists.
                fs::create_directories(path, ec);
                if (ec) return make_error(failed + ec.message());
                // create_directories takes no mode, so it is set afterwards, on the last folder
                // only; parents created on the way keep the default permissions. chmod is not
                // subject to the umask, whereas the mode given to mkdir below is.
                if (mode) ::chmod(path.c_str(), static_cast<mode_t>(*mode));
                return json(nullptr);
            }
            if (::mkdir(path.c_str(), mode ? static_cast<mode_t>(*mode) : 0777) != 0)
                return make_error(failed + os_error(errno));
            return json(nullptr);
        });
    });

    commands["read_dir"] = path_command(context, [](const fs::path& path) -> Result<json> {
        const std::string failed = "failed to read directory at path: " + path.string() + ": ";
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        if (ec) return make_error(failed + ec.message());
        json out = json::array();
        // A failed increment sets `ec` and turns the iterator into the end iterator, so the loop
        // stops as if finished. The check after the loop tells the two cases apart.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            // Looks at the entry itself and not at a link's target, so a link to a folder is
            // listed as a symlink and not as a directory.
            auto status = it->symlink_status(ec);
            if (ec) return make_error(failed + ec.message());
            out.push_back(json{{"name", it->path().filename().string()},
                               {"isDirectory", fs::is_directory(status)},
                               {"isFile", fs::is_regular_file(status)},
                               {"isSymlink", fs::is_symlink(status)}});
        }
        if (ec) return make_error(failed + ec.message());
        return out;
    });

    commands["remove"] = command(context, [](const Invoke& call, const PluginContext& c) -> Result<Work> {
        auto path = scoped_path(call, c);
        if (!path) return make_error(path.error());
        auto options = options_arg(call);
        if (!options) return make_error(options.error());
        auto recursive = bool_arg(call, *options, "recursive", false);
        if (!recursive) return make_error(recursive.error());
        return Work([path = *path, recursive = *recursive]() -> Result<json> {
            const std::string failed = "failed to remove path: " + path.string() + ": ";
            struct stat st;
            // lstat does not follow a final link, so a link to a folder goes to the unlink branch
            // and its target stays untouched. A missing path is an error.
            if (::lstat(path.c_str(), &st) != 0) return make_error(failed + os_error(errno));
            if (S_ISDIR(st.st_mode)) {
                if (recursive) {
                    std::error_code ec;
                    // Deletes the folder with everything in it. Without `recursive`, rmdir refuses
                    // a folder that is not empty.
                    fs::remove_all(path, ec);
                    if (ec) return make_error(failed + ec.message());
                } else if (::rmdir(path.c_str()) != 0) {
                    return make_error(failed + os_error(errno));
                }
            } else if (::unlink(path.c_str()) != 0) {
                return make_error(failed + os_error(errno));
            }
            return json(nullptr);
        });
    });

    commands["stat"] = path_command(context, [](const fs::path& path) -> Result<json> {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return make_error("failed to get metadata of path: " + path.string() + ": " + os_error(errno));
        // stat has already followed any link, so the data describe the target and the symlink flag
        // is false.
        return file_info(st, false);
    });

    return commands;
}

}  // namespace mabrint::desktop::plugins
