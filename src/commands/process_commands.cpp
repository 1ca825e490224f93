#include "commands/process_commands.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "commands/readiness.hpp"
#include "desktop/app.hpp"

namespace mabrint::commands {

Status start_new_instance() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) return make_error(std::strerror(errno));
    path[n] = '\0';
    // The grandchild reports a failed exec through a close-on-exec pipe; the
    // child exits at once so nothing is left to reap.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
    pid_t child = fork();
    if (child < 0) {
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
            char* argv[] = {path, nullptr};
            execv(path, argv);
            int err = errno;
            (void)!write(fds[1], &err, sizeof err);
            _exit(127);
        }
        if (grandchild < 0) {
            int err = errno;
            (void)!write(fds[1], &err, sizeof err);
        }
        _exit(0);
    }
    close(fds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    int err = 0;
    ssize_t got = read(fds[0], &err, sizeof err);
    close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof err)) return make_error(std::strerror(err));
    return {};
}

void register_process_commands(CommandTable& table) {
    table.add_sync("check_db_ready", [](CallContext& c) -> Result<nlohmann::json> {
        return c.state<DbReady>("dbReady")->value.load();
    });
    table.add_sync("set_login_ready", [](CallContext& c) -> Result<nlohmann::json> {
        c.state<LoginReady>("loginReady")->value.store(true);
        c.app().emit("login-ready", nullptr);
        return nlohmann::json(nullptr);
    });
    table.add_sync("check_login_ready", [](CallContext& c) -> Result<nlohmann::json> {
        return c.state<LoginReady>("loginReady")->value.load();
    });
    table.add_sync("open_new_window", [](CallContext&) -> Result<nlohmann::json> {
        if (auto st = start_new_instance(); !st) return make_error(st.error());
        return nlohmann::json(nullptr);
    });
    table.add_sync("close_app", [](CallContext& c) -> Result<nlohmann::json> {
        c.app().request_exit(0);
        return nlohmann::json(nullptr);
    });
}

}  // namespace mabrint::commands
