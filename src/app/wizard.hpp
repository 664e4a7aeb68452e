// The first-run dialogue on the console.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/config.hpp"

namespace ostrel {

// Writes the prompt (no line end), reads one line, returns it trimmed.
std::string read_line(std::string_view prompt);

// Asks for the router address, tests it once, saves it to `path` (with the
// `notifications` key of the file it replaces, when that had one), offers the
// logon task; returns the new configuration.
Config run_setup_wizard(const std::string& path, std::optional<bool> kept_notifications = std::nullopt);

}  // namespace ostrel
