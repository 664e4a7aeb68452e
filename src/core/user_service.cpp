#include "core/user_service.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace ostrel {

namespace {

constexpr std::string_view session_target = "graphical-session.target";

std::string quoted_unit() { return "'" + std::string(service_unit_name) + "'"; }

}  // namespace

std::string user_unit_folder(std::string_view config_home) {
    std::string folder(config_home);
    return folder.append("/systemd/user");
}

std::string systemd_quote(std::string_view raw) {
    std::string out = "\"";
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x80) {
            if (const std::size_t length = utf8_sequence_length(raw, i)) {
                out.append(raw.substr(i, length));
                i += length;
                continue;
            }
        }
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$') {
            out += "$$";
        } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

bool systemd_accepts_executable(std::string_view path) {
    if (!is_valid_utf8(path)) return false;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
    }
    return true;
}

std::string systemd_exec_start(std::string_view exe) {
    if (systemd_accepts_executable(exe)) {
        std::string word = "\"";
        for (const char c : exe) {
            if (c == '%') word += '%';  // specifiers are expanded in the program's path too
            word += c;
        }
        return word + "\" --daemon";
    }
    return "/bin/sh -c \"exec \\\"$$0\\\" --daemon\" " + systemd_quote(exe);
}

std::string user_service_unit(std::string_view exe) {
    std::string unit;
    unit.append("[Unit]\n")
        .append("Description=Ostrel router status in the notification area\n")
        .append("PartOf=").append(session_target).append("\n")
        .append("After=").append(session_target).append("\n")
        .append("\n[Service]\n")
        .append("ExecStart=").append(systemd_exec_start(exe)).append("\n")
        .append("\n[Install]\n")
        .append("WantedBy=").append(session_target).append("\n");
    return unit;
}

std::vector<std::string> systemctl_daemon_reload_args() { return {"--user", "daemon-reload"}; }
std::vector<std::string> systemctl_enable_args() { return {"--user", "enable", std::string(service_unit_name)}; }
std::vector<std::string> systemctl_start_args() { return {"--user", "start", std::string(service_unit_name)}; }
std::vector<std::string> systemctl_disable_now_args() {
    return {"--user", "disable", "--now", std::string(service_unit_name)};
}

std::string service_creating_text() { return "Creating systemd user service " + quoted_unit() + " ...\n"; }
std::string service_exe_text(std::string_view exe) { return "Using exe path: " + std::string(exe) + "\n"; }
std::string service_unit_file_text(std::string_view path) { return "Writing unit file: " + std::string(path) + "\n"; }
std::string service_write_failure_text(std::string_view path, std::string_view description) {
    return "Failed to write unit file " + std::string(path) + ": " + std::string(description) + "\n";
}
std::string service_spawn_failure_text(std::string_view description) {
    return "Failed to spawn systemctl: " + std::string(description) + "\n";
}
std::string service_created_text() { return "Created service: " + std::string(service_unit_name) + "\n"; }
std::string service_output_text(std::string_view trimmed_stdout) {
    return "systemctl output: " + std::string(trimmed_stdout) + "\n";
}
std::string service_step_failure_text(std::string_view step, std::string_view status, std::string_view out,
                                      std::string_view err) {
    std::string text = "Failed to ";
    text.append(step).append(" (exit ").append(status).append("):\n").append(out).append(err).append("\n");
    text.append("Hint: Run manually:\n    systemctl --user daemon-reload && systemctl --user enable ")
        .append(service_unit_name)
        .append("\n");
    return text;
}
std::string service_starting_text() { return "Starting systemd user service " + quoted_unit() + " ...\n"; }
std::string service_started_text() { return "Service started: " + std::string(service_unit_name) + "\n"; }
std::string service_removing_text() { return "Removing systemd user service " + quoted_unit() + " ...\n"; }
std::string service_removed_text() { return "Service removed: " + std::string(service_unit_name) + "\n"; }
std::string service_remove_failure_text(std::string_view path, std::string_view description) {
    return "Failed to remove unit file " + std::string(path) + ": " + std::string(description) + "\n";
}
std::string service_error_text(std::string_view description) { return "Error: " + std::string(description) + "\n"; }

}  // namespace ostrel
