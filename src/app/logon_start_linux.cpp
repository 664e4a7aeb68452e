// Linux: the three logon-start operations of logon_start.hpp manage the
// freedesktop autostart entry ostrel-tray.desktop, which every desktop's
// session manager runs at login (and systemd's generator turns into a unit
// where the session is systemd's). The messages follow the task's forms; no
// tool is needed, so nothing here ends the process.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "app/console.hpp"
#include "app/logon_start.hpp"
#include "core/autostart_entry.hpp"
#include "core/command_line.hpp"
#include "core/logon_texts.hpp"
#include "core/text.hpp"
#include "core/user_service.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"
#include "platform/watch_claim.hpp"

namespace ostrel {

namespace {

// How long --start-service waits for the watcher it started to take the
// watch: the time a start takes (reading the configuration, taking over from
// a watcher that is ending), with room for a loaded machine.
constexpr auto start_wait = std::chrono::seconds(15);

// The path as the kernel has it, bytes and all: the entry must name exactly
// this file, or refuse to.
std::string raw_exe_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::string(autostart_fallback_exe);
    return path.string();
}

std::optional<std::string> entry_path() {
    const auto config_home = platform::roaming_app_data_folder();
    if (!config_home) return std::nullopt;
    return autostart_folder(*config_home) + "/" + std::string(autostart_entry_name);
}

std::optional<std::string> old_unit_path() {
    const auto config_home = platform::roaming_app_data_folder();
    if (!config_home) return std::nullopt;
    return user_unit_folder(*config_home) + "/" + std::string(service_unit_name);
}

// Removes the file; whether it was there. A failure other than its absence is
// reported.
bool remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno != ENOENT) {
        const platform::Error error = platform::last_os_error();  // before anything can change errno
        print_err(autostart_remove_failure_text(utf8_lossy(path), error.description));
    }
    return false;
}

platform::Result<platform::ProcessExit> systemctl(const std::vector<std::string>& args) {
    const std::optional<std::string> path = platform::system_tool_path(platform::SystemTool::systemctl);
    if (!path) return platform::os_error(ENOENT);
    return platform::run_process(*path, args);
}

// The systemd user service of an earlier version: disabled (and stopped), its
// file removed even when systemctl cannot help (no user manager, no systemd),
// since without it nothing starts the program any more. Whether it was there.
bool remove_old_service() {
    const auto path = old_unit_path();
    if (!path || !platform::entry_exists(*path)) return false;
    const auto disabled = systemctl(systemctl_disable_now_args());
    if (!disabled.ok()) {
        print_err(systemctl_spawn_failure_text(disabled.error().description));
    } else if (disabled->exit_code == 0) {
        print_out(old_service_disabled_text());
    } else {
        print_err(old_service_disable_failure_text(exit_status_text(disabled->exit_code), utf8_lossy(disabled->out),
                                                   utf8_lossy(disabled->err)));
    }
    const bool removed = remove_file(*path);
    if (removed) print_out(old_service_removed_text(utf8_lossy(*path)));
    if (disabled.ok()) (void)systemctl(systemctl_daemon_reload_args());
    return true;
}

// Where a watcher's lock lies when the session has no runtime folder: the
// configuration's folder, as the watch loop has it (not made here).
std::string config_folder() { return platform::roaming_app_data_folder().value_or(".") + "/ostrel-tray"; }

}  // namespace

void install_task() {
    const std::string exe = raw_exe_path();
    print_out(autostart_creating_text());
    print_out(autostart_exe_text(utf8_lossy(exe)));

    const auto exec = autostart_exec(exe);
    if (const auto* problem = std::get_if<ExecPathProblem>(&exec)) {
        print_err(*problem == ExecPathProblem::not_utf8 ? autostart_not_utf8_text(utf8_lossy(exe))
                                                        : autostart_control_character_text(utf8_lossy(exe)));
        return;
    }
    const auto path = entry_path();
    if (!path) {
        print_err(autostart_write_failure_text(autostart_entry_name, autostart_no_home_text));
        return;
    }
    const std::string shown_path = utf8_lossy(*path);
    auto written = platform::create_directories(path->substr(0, path->rfind('/')));
    if (written.ok()) written = platform::replace_file(*path, autostart_entry(std::get<std::string>(exec)));
    if (!written.ok()) {
        print_err(autostart_write_failure_text(shown_path, written.error().description));
        return;
    }
    print_out(autostart_created_text(shown_path));
    // One logon start, not two: an earlier version's unit would start a second watcher.
    (void)remove_old_service();
}

void start_task() {
    if (platform::find_watcher(config_folder()) != RunningWatcher::none) {
        print_out(autostart_already_running_text);
        return;
    }
    const std::string exe = raw_exe_path();
    print_out(autostart_starting_text(utf8_lossy(exe)));
    const std::vector<std::string> args = {"--daemon"};
    const auto started = platform::start_detached(exe, args);
    if (!started.ok()) {
        print_err(logon_error_text(started.error().description));
        return;
    }
    const std::string log = utf8_lossy(platform::log_file_path().value_or(std::string(autostart_no_log_text)));
    // Said once it watches, or once it has ended (a missing configuration
    // ends it at once): a start that failed is never reported as one.
    const auto give_up = std::chrono::steady_clock::now() + start_wait;
    for (;;) {
        if (const auto code = platform::ended_child_exit_code(started.value())) {
            print_err(autostart_ended_text(exit_status_text(*code), log));
            return;
        }
        const bool watching = platform::find_watcher(config_folder()) != RunningWatcher::none;
        if (watching || std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    print_out(autostart_started_text(started.value(), log));
}

int uninstall_task() {
    print_out(autostart_removing_text());
    bool found = false;
    if (const auto path = entry_path()) {
        if (remove_file(*path)) {
            print_out(autostart_removed_text(utf8_lossy(*path)));
            found = true;
        } else {
            found = platform::entry_exists(*path);  // there, but it could not be removed (reported)
        }
    }
    if (remove_old_service()) found = true;
    if (!found) print_out(autostart_not_found_text);
    return 0;
}

}  // namespace ostrel
