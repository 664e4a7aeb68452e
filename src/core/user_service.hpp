// The systemd user service that earlier versions of the Linux build wrote
// for the logon start: only what --uninstall needs to leave such an install
// clean (the unit's place and the systemctl calls that disable it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr std::string_view service_unit_name = "ostrel-tray.service";

// The folder of the user's own units under the config home
// ($XDG_CONFIG_HOME, else ~/.config): <config home>/systemd/user.
std::string user_unit_folder(std::string_view config_home);

// systemctl --user disable --now ostrel-tray.service; systemctl --user daemon-reload
std::vector<std::string> systemctl_disable_now_args();
std::vector<std::string> systemctl_daemon_reload_args();

}  // namespace ostrel
