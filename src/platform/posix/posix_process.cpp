// Child processes on Linux: posix_spawn of a full path, standard input from
// /dev/null, both output streams drained together with poll() so a child
// that fills one pipe while we wait on the other cannot stall.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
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

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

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
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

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
