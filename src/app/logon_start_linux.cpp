// Linux: the three logon-start operations of logon_start.hpp manage the
// systemd user service ostrel-tray.service instead of a Task Scheduler task.
// The messages and their forms are those of the task; exit 1 only when
// systemctl cannot be started while installing.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/console.hpp"
#include "app/exit.hpp"
#include "app/logon_start.hpp"
#include "core/command_line.hpp"
#include "core/logon_texts.hpp"
#include "core/text.hpp"
#include "core/user_service.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel {

namespace {


// The path as the kernel has it, bytes and all: the unit must name exactly
// this file, even where its display form would differ.
std::string raw_exe_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::string(service_fallback_exe);
    return path.string();
}

// Where the unit lives; nullopt when there is no home to put it in.
std::optional<std::string> unit_path() {
    auto config_home = platform::roaming_app_data_folder();
    if (!config_home) return std::nullopt;
    return user_unit_folder(*config_home) + "/" + std::string(service_unit_name);
}

platform::Result<platform::ProcessExit> systemctl(const std::vector<std::string>& args) {
    const std::optional<std::string> path = platform::system_tool_path(platform::SystemTool::systemctl);
    if (!path) return platform::os_error(ENOENT);
    return platform::run_process(*path, args);
}

// Runs one install step; its captured output when it succeeded. A failure is
// reported with the tool's texts; a tool that cannot be started ends the process.
std::optional<std::string> install_step(const std::vector<std::string>& args, std::string_view what) {
    const auto run = systemctl(args);
    if (!run.ok()) refuse(service_spawn_failure_text(run.error().description));
    if (run->exit_code == 0) return run->out;
    print_err(service_step_failure_text(what, exit_status_text(run->exit_code), utf8_lossy(run->out),
                                        utf8_lossy(run->err)));
    return std::nullopt;
}

}  // namespace

void install_task() {
    const std::string exe = raw_exe_path();
    print_out(service_creating_text());
    print_out(service_exe_text(utf8_lossy(exe)));

    const auto path = unit_path();
    if (!path) {
        print_err(service_write_failure_text(std::string(service_unit_name),
                                                     "neither XDG_CONFIG_HOME nor HOME is set"));
        return;
    }
    const std::string shown_path = utf8_lossy(*path);
    print_out(service_unit_file_text(shown_path));
    const std::string folder = path->substr(0, path->rfind('/'));
    auto written = platform::create_directories(folder);
    if (written.ok()) written = platform::replace_file(*path, user_service_unit(exe));
    if (!written.ok()) {
        print_err(service_write_failure_text(shown_path, written.error().description));
        return;
    }

    if (!install_step(systemctl_daemon_reload_args(), "reload the systemd user manager")) return;
    const auto enabled = install_step(systemctl_enable_args(), "enable the systemd user service");
    if (!enabled) return;
    print_out(service_created_text());
    const std::string out = utf8_lossy(*enabled);
    if (!out.empty()) print_out(service_output_text(trim_whitespace(out)));
}

void start_task() {
    print_out(service_starting_text());
    const auto run = systemctl(systemctl_start_args());
    if (!run.ok()) {
        print_err(logon_error_text(run.error().description));
    } else if (run->exit_code == 0) {
        print_out(service_started_text());
    } else {
        print_err(service_start_failure_text);
    }
}

void uninstall_task() {
    print_out(service_removing_text());
    const auto disabled = systemctl(systemctl_disable_now_args());
    if (!disabled.ok()) {
        print_err(logon_error_text(disabled.error().description));
        return;
    }
    // The file goes even when systemctl could not disable the unit (no user
    // manager running): without it nothing starts the program any more.
    bool removed = false;
    if (const auto path = unit_path()) {
        removed = ::unlink(path->c_str()) == 0;
        if (!removed && errno != ENOENT) {
            // Taken before anything else can change errno.
            const platform::Error error = platform::last_os_error();
            print_err(service_remove_failure_text(utf8_lossy(*path), error.description));
        }
    }
    (void)systemctl(systemctl_daemon_reload_args());
    if (disabled->exit_code == 0 || removed) {
        print_out(service_removed_text());
    } else {
        print_out(service_not_found_text);
    }
}

}  // namespace ostrel
