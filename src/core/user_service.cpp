#include "core/user_service.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace ostrel {

namespace {

constexpr std::string_view session_target = "graphical-session.target";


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

}  // namespace ostrel
