// The freedesktop (XDG) places of a Linux desktop user: the XDG config home
// stands in for the roaming application-data folder, the XDG state home holds
// the log file.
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

std::optional<std::string> log_file_path() {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        return std::string(xdg) + "/ostrel-tray/ostrel-tray.log";
    }
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        return std::string(home) + "/.local/state/ostrel-tray/ostrel-tray.log";
    }
    return std::nullopt;
}

// A terminal outlives the program: nothing to wait for.
bool console_is_its_own() { return false; }

}  // namespace ostrel::platform
