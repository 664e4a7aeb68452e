/*
 * Builds the text of the autostart entry in layers: the program path is checked, quoted as a
 * command argument, escaped as a string value and then set into otherwise fixed lines.
 */
#include "core/autostart_entry.hpp"

#include "core/text.hpp"

namespace ostrel {

std::string autostart_folder(std::string_view config_home) {
    std::string folder(config_home);
    return folder.append("/autostart");
}

std::string exec_quote(std::string_view argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // Doubled, not backslashed: 50% becomes 50%%.
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string desktop_string_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// For /opt/a$b the quoting gives "/opt/a\$b", and the string escaping then stores "/opt/a\\$b"
// --daemon.
std::variant<std::string, ExecPathProblem> autostart_exec(std::string_view exe) {
    if (!is_valid_utf8(exe)) return ExecPathProblem::not_utf8;
    for (const char ch : exe) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass for
        // control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return ExecPathProblem::control_character;
    }
    // The quoting first, the string escaping on top: a reader undoes them in
    // the opposite order.
    return desktop_string_escape(exec_quote(exe) + " --daemon");
}

// Inserts exec_value as it stands, so it must already be escaped: a line feed in it would start a
// new line of the entry.
std::string autostart_entry(std::string_view exec_value) {
    std::string entry;
    entry.append("[Desktop Entry]\n")
        .append("Type=Application\n")
        .append("Name=Ostrel Tray\n")
        .append("Comment=Shows the health of an Ostrel router in the notification area\n")
        .append("Exec=").append(exec_value).append("\n")
        .append("Terminal=false\n")
        .append("X-GNOME-Autostart-enabled=true\n");
    return entry;
}

}  // namespace ostrel
