/*
 * Pure string building that touches neither disk nor systemctl; uninstalling runs the disable
 * call, unlinks the unit, then reloads the manager.
 */
#include "core/user_service.hpp"

namespace ostrel {

std::string user_unit_folder(std::string_view config_home) {
    std::string folder(config_home);
    return folder.append("/systemd/user");
}

std::vector<std::string> systemctl_disable_now_args() {
    return {"--user", "disable", "--now", std::string(service_unit_name)};
}
std::vector<std::string> systemctl_daemon_reload_args() { return {"--user", "daemon-reload"}; }

}  // namespace ostrel
