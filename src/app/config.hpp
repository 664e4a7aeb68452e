// The configuration file: where it lives, reading it at start-up, writing it.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config_text.hpp"

namespace ostrel {

struct Config {
    std::string router_url;
    // `notifications` as the file has it; absent means on. Kept as absent so
    // that the wizard writes the key only when the user did.
    std::optional<bool> notifications;
    // `plain_icons` likewise; absent means the icons carry their shapes.
    std::optional<bool> plain_icons;
    // The routers watched beside `router_url`, and the lines that tell of the
    // `[[routers]]` tables left out (each with its line feed).
    std::vector<RouterEntry> routers = {};
    std::vector<std::string> left_out_lines = {};
    bool notices_on() const { return notifications.value_or(true); }
    bool plain() const { return plain_icons.value_or(false); }
};

// Path of config.toml; creates its folder on every call (failure is unrecoverable).
std::string get_config_path();
// The folder of config.toml, not made.
std::string config_folder_path();
// The folder of config.toml, as get_config_path makes it.
std::string get_config_folder();

// Why the file could not be read: the failure's text ("Failed to parse
// config TOML") and the underlying description.
struct ConfigReadFailure {
    std::string text;
    std::string description;
};

// Reads and parses the file as a start does.
std::variant<Config, ConfigReadFailure> read_config_file(const std::string& path);

// Reads the file, or runs the setup wizard when it is missing or `configure`
// is set; refuses with exit code 1 in daemon mode when the wizard would be needed.
Config load_config(bool daemon, bool configure);

// Writes the file atomically: the one line and the switches, then `rest` (the
// other keys and tables kept from the file replaced); failures are
// unrecoverable. Returns the configuration as the file now reads.
Config save_config(const std::string& path, const Config& config, std::string_view rest = {});

}  // namespace ostrel
