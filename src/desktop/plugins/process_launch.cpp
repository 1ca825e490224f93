/*
 * Starts programs by forking twice and passing the outcome of exec back through a pipe. The caller
 * waits for the middle process, then reads the pipe: an errno value means the start failed, end of
 * file means the new program is running. The call therefore blocks until exec has succeeded or
 * failed, but not for the program itself.
 */
#include "desktop/plugins/process_launch.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace mabrint::desktop::plugins {

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return make_error("no program to start");
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<char*> args;
    // These pointers refer to the strings in `argv`, which must stay unchanged until the fork.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const bool search = argv[0].find('/') == std::string::npos;

    // The grandchild reports a failed exec through a close-on-exec pipe; the
    // middle child exits at once so the caller reaps it straight away.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
    pid_t child = fork();
    if (child < 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        return make_error(std::strerror(err));
    }
    if (child == 0) {
        close(fds[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            if (search)
                execvp(args[0], args.data());
            else
                execv(args[0], args.data());
            int err = errno;
            (void)!write(fds[1], &err, sizeof err);
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // exit would run and flush a second time.
            _exit(127);
        }
        if (grandchild < 0) {
            int err = errno;
            (void)!write(fds[1], &err, sizeof err);
        }
        _exit(0);
    }
    // The parent's own write end must go before the read below, or end of file would never arrive
    // after a successful exec.
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(fds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof err)) return make_error(std::strerror(err));
    return {};
}

Status start_new_instance() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error(ec.message());
    return spawn_detached({self.string()});
}

}  // namespace mabrint::desktop::plugins
