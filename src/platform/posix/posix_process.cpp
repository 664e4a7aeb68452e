// Child processes on Linux: posix_spawn of a full path, standard input from
// /dev/null, both output streams drained together with poll() so a child
// that fills one pipe while we wait on the other cannot stall; and a detached
// start in a session of its own.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "platform/detail/posix_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace ostrel::platform {

namespace {

struct Pipe {
    Fd read;
    Fd write;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The owner of one of posix_spawn's option objects.
template <class T, int (*init)(T*), int (*destroy)(T*)>
class SpawnOption {
public:
    SpawnOption() { ok_ = init(&object_) == 0; }
    ~SpawnOption() {
        if (ok_) destroy(&object_);
    }
    SpawnOption(const SpawnOption&) = delete;
    SpawnOption& operator=(const SpawnOption&) = delete;
    bool ok() const { return ok_; }
    T* get() { return &object_; }

private:
    T object_{};
    bool ok_ = false;
};

using FileActions =
    SpawnOption<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnOption<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The argument vector of an exec: the program's own path first.
std::vector<char*> argv_of(const std::string& path, std::span<const std::string> args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Reads both pipes to their end, whichever has data first.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
    char buffer[65536];
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        Fd* owners[2] = {&out_fd, &err_fd};
        std::string* sinks[2] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                owners[i]->reset();  // end of stream (or a broken one): stop watching it
            }
        }
    }
}

std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    // Killed by a signal: the shell's convention, 128 + the signal number.
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 1;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<ProcessExit> run_process(std::string_view path, std::span<const std::string> args) {
    const std::string name(path);
    std::vector<char*> argv = argv_of(name, args);

    std::optional<Pipe> out_pipe = make_pipe();
    std::optional<Pipe> err_pipe = make_pipe();
    if (!out_pipe || !err_pipe) return last_os_error();

    FileActions actions;
    if (!actions.ok()) return os_error(ENOMEM);
    // The pipes are close-on-exec, so only the dup2 copies reach the child.
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        rc != 0) {
        return os_error(static_cast<unsigned long>(rc));
    }
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), STDOUT_FILENO);
        rc != 0) {
        return os_error(static_cast<unsigned long>(rc));
    }
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), STDERR_FILENO);
        rc != 0) {
        return os_error(static_cast<unsigned long>(rc));
    }

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, name.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) return os_error(static_cast<unsigned long>(rc));

    // Our copies of the write ends must go, or the reads below never see the end.
    out_pipe->write.reset();
    err_pipe->write.reset();
    ProcessExit exited;
    drain(out_pipe->read, err_pipe->read, exited.out, exited.err);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return last_os_error();
    }
    exited.exit_code = exit_code_of(status);
    return exited;
}

Result<long> start_detached(std::string_view path, std::span<const std::string> args) {
    const std::string name(path);
    std::vector<char*> argv = argv_of(name, args);

    FileActions actions;
    if (!actions.ok()) return os_error(ENOMEM);
    for (const auto& [fd, flags] :
         {std::pair{STDIN_FILENO, O_RDONLY}, {STDOUT_FILENO, O_WRONLY}, {STDERR_FILENO, O_WRONLY}}) {
        if (int rc = posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0); rc != 0) {
            return os_error(static_cast<unsigned long>(rc));
        }
    }
    SpawnAttributes attributes;
    if (!attributes.ok()) return os_error(ENOMEM);
    // A session of its own: no controlling terminal, so closing the terminal
    // that started it (its hang-up) never reaches it. Signals as a fresh
    // program has them.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    if (int rc = posix_spawnattr_setflags(attributes.get(),
                                          POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        rc != 0) {
        return os_error(static_cast<unsigned long>(rc));
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, name.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return os_error(static_cast<unsigned long>(rc));
    return static_cast<long>(pid);
}

std::optional<std::uint32_t> ended_child_exit_code(long pid) {
    int status = 0;
    pid_t ended = 0;
    do {
        ended = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended != static_cast<pid_t>(pid)) return std::nullopt;
    return exit_code_of(status);
}

namespace {

std::optional<std::string> find_program(std::string_view program) {
    const std::string name(program);
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        return is_executable_file(name) ? std::optional<std::string>(name) : std::nullopt;
    }
    // PATH, glibc's default when it is unset; empty and relative entries
    // (the current directory) are skipped.
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + name;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> system_tool_path(SystemTool tool) {
    switch (tool) {
    case SystemTool::schtasks: return find_program("schtasks");
    case SystemTool::powershell: return find_program("PowerShell");
    case SystemTool::systemctl: return find_program("systemctl");
    }
    return std::nullopt;
}

std::optional<std::string> current_user_sid() { return std::nullopt; }  // Linux has no SIDs

}  // namespace ostrel::platform
