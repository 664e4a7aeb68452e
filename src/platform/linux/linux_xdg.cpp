// The freedesktop (XDG) places of a Linux desktop user: the XDG config home
// stands in for the roaming application-data folder.
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace ostrel::platform {

std::optional<std::string> roaming_app_data_folder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return std::string(home) + "/.config";
    return std::nullopt;
}

// Under systemd the console goes to the journal: there is no log file, and
// nothing to leave.
void leave_own_console() {}

bool console_is_its_own() { return false; }

std::optional<std::string> log_file_path() { return std::nullopt; }

}  // namespace ostrel::platform
