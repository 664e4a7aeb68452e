// The systemd user service that starts the Linux build with the graphical
// session: the unit file, the systemctl calls and every message about them.
// The counterpart of the Task Scheduler task on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr std::string_view service_unit_name = "ostrel-tray.service";
// The command when the running program's own path cannot be determined:
// systemd looks a bare name up in its fixed folders (/usr/bin among them).
inline constexpr std::string_view service_fallback_exe = "ostrel-tray";

// The folder of the user's own units under the config home
// ($XDG_CONFIG_HOME, else ~/.config): <config home>/systemd/user.
std::string user_unit_folder(std::string_view config_home);

// One argument of a unit's command line that systemd reads back as `raw`,
// byte for byte: in double quotes, '\' and '"' escaped with a backslash,
// control characters and bytes that are not UTF-8 as \xNN, '%' as "%%"
// (specifiers) and '$' as "$$" (environment variables).
std::string systemd_quote(std::string_view raw);

// Whether systemd takes `path` as the program of a command line: it refuses
// one with quotes, backslashes or control characters, and expands no
// variables in it (so a '$' stays as it is there).
bool systemd_accepts_executable(std::string_view path);

// ExecStart's value: the program itself with --daemon, or, for a path that
// systemd refuses as a program, /bin/sh running the path given as an argument
// (arguments may hold anything).
std::string systemd_exec_start(std::string_view exe);

// The whole unit file: started with and stopped with the graphical session,
// running `exe` --daemon.
std::string user_service_unit(std::string_view exe);

// systemctl --user <verb> [ostrel-tray.service]
std::vector<std::string> systemctl_daemon_reload_args();
std::vector<std::string> systemctl_enable_args();
std::vector<std::string> systemctl_start_args();
std::vector<std::string> systemctl_disable_now_args();

}  // namespace ostrel
