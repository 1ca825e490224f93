/*
 * Starts the program as a child with its standard output and standard error sent into two pipes,
 * and lets a test read them, end the child and collect its exit code. The constructor spawns, so
 * an existing object has a child to act on. Waiting for the exit sets pid_ to -1, which tells the
 * destructor that nothing is left to kill. Reading all of standard error blocks until that pipe
 * ends, so it belongs after the child has exited.
 */
#pragma once
// The mabrint-sim program run as a child process, as end-to-end tests and the
// demo start it; killed when the test is done with it.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace mabrint::sim::testing {

class Process {
public:
    explicit Process(std::vector<std::string> args) {
        args.insert(args.begin(), MABRINT_SIM_EXE);
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // The argument array must end in null, and its pointers lead into the strings of args,
        // which must stay unchanged until the spawn.
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write ends; while it held them, reads would never see end of file.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // The first line of standard output, waiting at most `timeout`.
    std::optional<std::string> first_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string line;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            // Polling in 100 ms slices lets the loop recheck the deadline while the child is
            // silent.
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            // Reading single bytes leaves whatever follows the newline in the pipe.
            if (read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return std::nullopt;
    }
    std::string all_stderr() {
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(err_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
    pid_t pid() const { return pid_; }
    int terminate() {
        kill(pid_, SIGTERM);
        return wait_exit();
    }
    int wait_exit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child ended by a signal has no exit code and yields -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

}  // namespace mabrint::sim::testing
