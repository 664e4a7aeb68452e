// The few things the program needs from the operating system, each
// implemented once per system in a file named by the API it uses (win32_*,
// posix_*, linux_*). Nothing here holds a rule of the program. Every call
// that can fail gives a Result (result.hpp), never an exception.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_file.hpp"
#include "platform/result.hpp"

namespace ostrel::platform {

// Process-wide settings made once at start: on Linux a write to a closed pipe
// becomes an error to report instead of a silent SIGPIPE death.
void prepare_process();

// ---- Console ---------------------------------------------------------------
// Every text the program prints goes through write_console to the one console
// writer of the process. It writes on a thread of its own, so a console that
// blocks (a mouse selection in a console window, a pipe nobody reads) never
// blocks the caller; texts stay whole and in the order they were printed, the
// two streams in one order, within a bound (see core/output_queue). How a text
// goes out is decided per stream and per text: an interactive terminal (a TTY;
// a Windows console, as UTF-16) shows control characters as their pictures
// (core/shown_text), a pipe or a file gets the raw UTF-8 bytes, and on
// Windows a stream without a console (it was left, or there never was one)
// goes to the log file. At process exit what is still queued gets a few
// seconds to go out; a writer blocked longer than that is left behind.

enum class Stream { out, err };

// Queues `utf8` for the stream and returns at once. Fails with the failure of
// an earlier write to the stream, if one failed (nothing more goes to it then).
Result<> write_console(Stream stream, std::string_view utf8);

// The failure of a write to the stream so far, if any.
Result<> console_failure(Stream stream);

// Waits until every text queued so far has gone out (or failed), or until the
// deadline; false when the deadline came first.
bool flush_console(std::chrono::steady_clock::time_point deadline);

// Waits, for a few seconds at most counted from the first call, until every
// text queued so far has gone out (or failed); false when the time ran out.
// The writer's own drain at process exit ends by the same moment.
bool drain_console_at_exit();

// A --daemon start, before anything is printed. Windows: when this process
// is the only one attached to its console (the console was made for it, as
// for a Task Scheduler start), leaves it, so its window closes; the lines
// meant for it go to the log file from then on (a console that a shell
// shares stays). Linux: every line goes to the log file too, and to standard
// output and error only where they lead somewhere (not /dev/null, not
// closed): an autostart runner's .xsession-errors or journal, or whatever
// the user redirected them to, keeps them.
void begin_daemon_output();

// Windows: whether this process is the only one attached to its console (a
// double click from Explorer made the window for it). Elsewhere false: a
// terminal outlives the program.
bool console_is_its_own();

// The log file: %LOCALAPPDATA%\ostrel-tray\ostrel-tray.log on Windows,
// $XDG_STATE_HOME/ostrel-tray/ostrel-tray.log (else
// ~/.local/state/ostrel-tray/ostrel-tray.log) on Linux; nullopt when the
// folder is unknown.
std::optional<std::string> log_file_path();

// The wall-clock time of the user's time zone, for the times the user reads.
LocalTime local_time_now();

// One line of standard input, up to and including its line end, as UTF-8.
// At the end of input it holds what was read (empty when nothing was).
// Input from a pipe or file that is not valid UTF-8 is an error.
Result<std::string> read_stdin_line();

// ---- Files and folders -----------------------------------------------------

// The user's roaming application-data folder (RoamingAppData on Windows,
// the XDG config home on Linux); nullopt when it cannot be determined.
std::optional<std::string> roaming_app_data_folder();

// '\\' on Windows, '/' elsewhere.
char path_separator();

// Creates the folder and any missing parents; an existing folder is fine.
Result<> create_directories(const std::string& path);

// Whether any file-system entry exists at the path; one that cannot be
// examined counts as missing.
bool entry_exists(const std::string& path);

// The whole file's bytes.
Result<std::string> read_file(const std::string& path);

// Replaces the file atomically: a temporary file in the same folder is
// written, flushed to disk and renamed over the old one. On Linux the file is
// the user's alone (mode 0600); on Windows it takes its folder's permissions
// (the user's profile).
Result<> replace_file(const std::string& path, std::string_view bytes);

// A file of the program's own in the user's temporary folder, removed when
// its owner is released.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes `bytes` to a new file named <stem>-<unique part><extension> in the
// user's temporary folder (%TEMP%; $TMPDIR or /tmp on Linux), never opening a
// file that is already there.
Result<std::unique_ptr<TemporaryFile>> write_temporary_file(std::string_view stem, std::string_view extension,
                                                            std::string_view bytes);

// ---- Processes ----------------------------------------------------------------

struct ProcessExit {
    std::uint32_t exit_code = 0;
    std::string out;  // captured standard output, raw bytes
    std::string err;  // captured standard error, raw bytes
};

// Runs the program at `path` (a full path: nothing is searched for it) with
// `args`, no standard input, both output streams captured whole, and waits
// for it. Fails when the program cannot be started.
Result<ProcessExit> run_process(std::string_view path, std::span<const std::string> args);

// Linux: starts the program at `path` with `args` in a session of its own
// (no controlling terminal), every standard stream on /dev/null, and does not
// wait for it; its process id. Fails when it cannot be started.
Result<long> start_detached(std::string_view path, std::span<const std::string> args);

// Linux: the exit code of a child started by start_detached, once it has
// ended (it is reaped then); nullopt while it runs.
std::optional<std::uint32_t> ended_child_exit_code(long pid);

// The system tools of the logon start: schtasks and PowerShell on Windows,
// systemctl on Linux.
enum class SystemTool { schtasks, powershell, systemctl };

// Where the tool is started from. On Windows only the system's own copies:
// <system folder>\schtasks.exe and
// <system folder>\WindowsPowerShell\v1.0\powershell.exe, never one beside
// the exe, in the current directory or on PATH. The Linux build looks
// "schtasks", "PowerShell" and "systemctl" up on PATH, in its absolute
// folders only (never the current directory). nullopt when there is none.
std::optional<std::string> system_tool_path(SystemTool tool);

// The SID of the user the program runs as, in text form (S-1-5-21-...), from
// the process token; nullopt when it cannot be read, and on Linux.
std::optional<std::string> current_user_sid();

// Full path of the running executable in display form; nullopt when the
// lookup fails.
std::optional<std::string> executable_path();

// ---- Waiting while the user interface is served -----------------------------

// A signal set from a worker thread and waited for on the main thread. Once
// set it stays set until reset, so one signal serves request after request.
class Signal {
public:
    Signal();
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void set();
    // Only while no thread may set it.
    void reset();
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

enum class WaitEnd {
    signalled,  // `done` was set
    deadline,   // the deadline passed
    quit,       // the user asked the program to end (tray menu, Ctrl+C, console close)
    taken_over, // a newer start took the watch over (see watch_claim.hpp)
    ended,      // another start asked the watcher to end (--uninstall)
    reload,     // another start asked the watcher to read its configuration again
};

// Waits until `done` is set (when given) or the deadline passes. On Windows
// window messages are dispatched meanwhile, so the tray stays responsive.
WaitEnd wait_until(Signal* done, std::chrono::steady_clock::time_point deadline);

}  // namespace ostrel::platform
