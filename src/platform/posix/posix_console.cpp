// Standard output and error on Linux: a terminal gets control characters as
// their pictures, a pipe or a file the UTF-8 bytes; after begin_daemon_output
// every text also goes to the log file, and a stream that leads nowhere
// (/dev/null, or closed) is left alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "core/log_file.hpp"
#include "core/shown_text.hpp"
#include "platform/detail/console_stream.hpp"
#include "platform/detail/posix_fd.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

struct DaemonOutput {
    // Set once, before `on`, by begin_daemon_output; read by the writer's thread.
    std::array<bool, 2> to_stream{true, true};
    std::atomic<bool> on{false};
    bool log_at_line_start = true;  // the writer's thread only
};

DaemonOutput& daemon_output() {
    static DaemonOutput state;
    return state;
}

int stream_fd(Stream stream) { return stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO; }

// Closed, or the null device: what an autostart runner or a detached start
// hands a program whose output nobody is meant to see.
bool leads_nowhere(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno == EBADF;
    struct stat null {};
    return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           info.st_rdev == null.st_rdev;
}

Fd open_log(const std::string& path) {
    // The user's own: the lines name the router.
    return Fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
}

// Appends the text to the log file, opened for each text so that a file
// renamed or deleted meanwhile is simply begun again. A log that cannot be
// written (no folder, a full disk) loses the text and nothing else.
void append_to_log(std::string_view utf8) {
    const std::optional<std::string> path = log_file_path();
    if (!path || utf8.empty()) return;
    DaemonOutput& state = daemon_output();
    const std::string text = log_file_text(utf8, local_time_now(), state.log_at_line_start);
    (void)create_directories(path->substr(0, path->rfind('/')));
    Fd file = open_log(*path);
    if (file.get() < 0) return;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && log_needs_rotation(static_cast<std::uint64_t>(info.st_size), text.size())) {
        (void)::rename(path->c_str(), (*path + ".1").c_str());
        file = open_log(*path);
        if (file.get() < 0) return;
    }
    if (write_all(file.get(), text).ok()) state.log_at_line_start = utf8.back() == '\n';
}

}  // namespace

LocalTime local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

Result<> write_stream(Stream stream, std::string_view utf8) {
    const int fd = stream_fd(stream);
    DaemonOutput& state = daemon_output();
    if (state.on.load(std::memory_order_acquire)) {
        append_to_log(utf8);
        if (!state.to_stream[stream == Stream::out ? 0 : 1]) return {};
    }
    // A terminal acts on control characters (a body from the network could
    // set the title, clear the screen, write the clipboard): it gets their
    // pictures. A pipe or a file keeps the bytes as the program made them.
    if (isatty(fd)) return write_all(fd, with_control_pictures(utf8));
    return write_all(fd, utf8);
}

void begin_daemon_output() {
    DaemonOutput& state = daemon_output();
    state.to_stream = {!leads_nowhere(STDOUT_FILENO), !leads_nowhere(STDERR_FILENO)};
    state.on.store(true, std::memory_order_release);
}

}  // namespace ostrel::platform
