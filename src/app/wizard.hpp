// The first-run dialogue on the console.
#pragma once

#include <string>
#include <string_view>

#include "app/config.hpp"
#include "core/config_text.hpp"

namespace ostrel {

// Writes the prompt (no line end), reads one line, returns it trimmed.
std::string read_line(std::string_view prompt);

// Asks for the router address, tests it once, saves it to `path` (with the
// `notifications` and `plain_icons` keys, the `[[routers]]` tables and other
// keys of the file it replaces, when that had them), offers the logon task; returns the new configuration.
Config run_setup_wizard(const std::string& path, const KeptKeys& kept = {}, std::string_view rest = {});

}  // namespace ostrel
