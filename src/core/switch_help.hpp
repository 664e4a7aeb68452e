// The help line of each command-line switch, the two systems side by side:
// the Windows build starts at logon through a Task Scheduler task, the Linux
// build through a desktop autostart entry, with its watcher in the background.
#pragma once

#include <string_view>

namespace ostrel {

struct SwitchHelp {
    std::string_view daemon;
    std::string_view configure;
    std::string_view start_service;
    std::string_view uninstall;
};

inline constexpr SwitchHelp windows_switch_help{
    "Run in daemon mode (non-interactive, used by systemd / Task Scheduler)",
    "Re-run the setup wizard (change the router address / reinstall the service)",
    "Start the installed service",
    "Remove the logon start and end a running watcher (the configuration file stays)",
};

inline constexpr SwitchHelp linux_switch_help{
    "Run in daemon mode (non-interactive, used by the autostart entry; writes a log file)",
    "Re-run the setup wizard (change the router address / the autostart entry)",
    "Start the background watcher (--daemon) now, unless one already runs",
    "Remove the autostart entry and end a running watcher (the configuration file stays)",
};

}  // namespace ostrel
