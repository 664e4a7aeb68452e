// Linux: the three logon-start operations of win_service.hpp manage the
// systemd user service ostrel-tray.service instead of a Task Scheduler task.
// The messages and their forms are those of the task; exit 1 only when
// systemctl cannot be started while installing.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/exit.hpp"
#include "core/command_line.hpp"
#include "core/text.hpp"
#include "core/user_service.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"
#include "win_service.hpp"

namespace win_service {

namespace {

using ostrel::print_err;
using ostrel::print_out;
namespace platform = ostrel::platform;

// The path as the kernel has it, bytes and all: the unit must name exactly
// this file, even where its display form would differ.
std::string raw_exe_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::string(ostrel::service_fallback_exe);
    return path.string();
}

// Where the unit lives; nullopt when there is no home to put it in.
std::optional<std::string> unit_path() {
    auto config_home = platform::roaming_app_data_folder();
    if (!config_home) return std::nullopt;
    return ostrel::user_unit_folder(*config_home) + "/" + std::string(ostrel::service_unit_name);
}

platform::ProcessRun systemctl(const std::vector<std::string>& args) {
    const std::optional<std::string> path = platform::system_tool_path(platform::SystemTool::systemctl);
    if (!path) return {std::nullopt, platform::os_error(ENOENT)};
    return platform::run_process(*path, args);
}

// Runs one install step; true when it succeeded. A failure is reported with
// the tool's texts; a tool that cannot be started ends the process.
bool install_step(const std::vector<std::string>& args, std::string_view what, platform::ProcessRun& run) {
    run = systemctl(args);
    if (!run.exited) ostrel::refuse(ostrel::service_spawn_failure_text(run.spawn_error.description));
    if (run.exited->exit_code == 0) return true;
    print_err(ostrel::service_step_failure_text(what, ostrel::exit_status_text(run.exited->exit_code),
                                                ostrel::utf8_lossy(run.exited->out),
                                                ostrel::utf8_lossy(run.exited->err)));
    return false;
}

}  // namespace

void install_task() {
    const std::string exe = raw_exe_path();
    print_out(ostrel::service_creating_text());
    print_out(ostrel::service_exe_text(ostrel::utf8_lossy(exe)));

    const auto path = unit_path();
    if (!path) {
        print_err(ostrel::service_write_failure_text(std::string(ostrel::service_unit_name),
                                                     "neither XDG_CONFIG_HOME nor HOME is set"));
        return;
    }
    const std::string shown_path = ostrel::utf8_lossy(*path);
    print_out(ostrel::service_unit_file_text(shown_path));
    const std::string folder = path->substr(0, path->rfind('/'));
    auto error = platform::create_directories(folder);
    if (!error) error = platform::replace_file(*path, ostrel::user_service_unit(exe));
    if (error) {
        print_err(ostrel::service_write_failure_text(shown_path, error->description));
        return;
    }

    platform::ProcessRun run;
    if (!install_step(ostrel::systemctl_daemon_reload_args(), "reload the systemd user manager", run)) return;
    if (!install_step(ostrel::systemctl_enable_args(), "enable the systemd user service", run)) return;
    print_out(ostrel::service_created_text());
    const std::string out = ostrel::utf8_lossy(run.exited->out);
    if (!out.empty()) print_out(ostrel::service_output_text(ostrel::trim_whitespace(out)));
}

void start_task() {
    print_out(ostrel::service_starting_text());
    const auto run = systemctl(ostrel::systemctl_start_args());
    if (!run.exited) {
        print_err(ostrel::service_error_text(run.spawn_error.description));
    } else if (run.exited->exit_code == 0) {
        print_out(ostrel::service_started_text());
    } else {
        print_err(ostrel::service_start_failure_text);
    }
}

void uninstall_task() {
    print_out(ostrel::service_removing_text());
    const auto disabled = systemctl(ostrel::systemctl_disable_now_args());
    if (!disabled.exited) {
        print_err(ostrel::service_error_text(disabled.spawn_error.description));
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
            print_err(ostrel::service_remove_failure_text(ostrel::utf8_lossy(*path), error.description));
        }
    }
    (void)systemctl(ostrel::systemctl_daemon_reload_args());
    if (disabled.exited->exit_code == 0 || removed) {
        print_out(ostrel::service_removed_text());
    } else {
        print_out(ostrel::service_not_found_text);
    }
}

}  // namespace win_service
