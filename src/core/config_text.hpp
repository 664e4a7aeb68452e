// The configuration file's text: the typed address, the one line we write,
// and what we accept when reading.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// Trims white space, adds "http://" unless the text starts with "http://" or
// "https://" (case-sensitive), and drops trailing slashes. No other checks.
std::string normalize_url(std::string_view typed);

// `router_url = "<value>"` and a line feed, the value as a TOML basic string.
std::string config_file_text(std::string_view router_url);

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

// The root key `router_url` of any valid TOML document, which must be a string.
std::variant<std::string, ConfigTextError> parse_config_text(std::string_view toml_text);

}  // namespace ostrel
