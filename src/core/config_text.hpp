// The configuration file's text: the typed address, the one line we write,
// and what we accept when reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// Trims white space, adds "http://" unless the text starts with "http://" or
// "https://" (case-sensitive), and drops trailing slashes. No other checks.
std::string normalize_url(std::string_view typed);

// `router_url = "<value>"` and a line feed, the value as a TOML basic string;
// then `notifications = true|false` and `plain_icons = true|false`, each with
// a line feed, for the keys that are given.
std::string config_file_text(std::string_view router_url, std::optional<bool> notifications = std::nullopt,
                             std::optional<bool> plain_icons = std::nullopt);

// What start-up does about the configuration, by whether the file exists and the flags.
enum class ConfigStep {
    read_file,
    refuse_missing_file,        // daemon mode, no file
    refuse_wizard_in_daemon,    // daemon mode with --configure over an existing file
    run_wizard,
};
ConfigStep config_step(bool file_present, bool daemon, bool configure);

struct ConfigTextError {
    std::string description;
};

// What the file says: `router_url`, and the switches the file has.
struct ConfigText {
    std::string router_url;
    std::optional<bool> notifications;  // absent: notices are on
    std::optional<bool> plain_icons;    // absent: the icons carry their shapes
    bool operator==(const ConfigText&) const = default;
};

// Any valid TOML document with the root key `router_url` as a string, and
// optionally the root keys `notifications` and `plain_icons` as booleans;
// other keys are ignored.
std::variant<ConfigText, ConfigTextError> parse_config_text(std::string_view toml_text);

// The switches of a file that the wizard replaces, so that the new file keeps
// them: each one nullopt unless the text is a TOML document in which that root
// key is a boolean (whatever else the document holds).
struct KeptKeys {
    std::optional<bool> notifications;
    std::optional<bool> plain_icons;
    bool operator==(const KeptKeys&) const = default;
};
KeptKeys kept_keys(std::string_view toml_text);

}  // namespace ostrel
