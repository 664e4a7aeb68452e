#include "core/task_definition.hpp"

#include "core/text.hpp"

namespace ostrel {

namespace {

// XML 1.0's Char production.
bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string xml_escape(std::string_view raw) {
    const std::string text = is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        switch (c) {
        case U'&': out += "&amp;"; break;
        case U'<': out += "&lt;"; break;
        case U'>': out += "&gt;"; break;
        case U'"': out += "&quot;"; break;
        case U'\'': out += "&apos;"; break;
        default:
            if (allowed_in_xml(c)) {
                out.append(text, start, pos - start);
            } else {
                append_utf8(out, U'\uFFFD');
            }
        }
    }
    return out;
}

std::string logon_task_xml(std::optional<std::string_view> user_sid, std::string_view exe) {
    const std::string user_id = user_sid ? "      <UserId>" + xml_escape(*user_sid) + "</UserId>\n" : "";
    // The published schema fixes the root's version at 1.3 (Windows 7); every
    // element below is one that version 1.2 (Vista) knows already.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
        "<Task version=\"1.3\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
        "  <Triggers>\n"
        "    <LogonTrigger>\n"
        "      <Enabled>true</Enabled>\n";
    xml += user_id;
    xml +=
        "    </LogonTrigger>\n"
        "  </Triggers>\n"
        "  <Principals>\n"
        "    <Principal id=\"Author\">\n";
    xml += user_id;
    // A logon trigger of the user's own, run in the user's session with the
    // user's standard rights: a standard user may register it unelevated.
    xml +=
        "      <LogonType>InteractiveToken</LogonType>\n"
        "      <RunLevel>LeastPrivilege</RunLevel>\n"
        "    </Principal>\n"
        "  </Principals>\n"
        "  <Settings>\n"
        // The defaults would keep a laptop on battery from starting the
        // tray, stop it when unplugged, and stop it after 72 hours.
        "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
        "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
        "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
        "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
        // Without it the task runs at 7: a below-normal process with low I/O
        // priority, inherited by what the tray opens. 4 to 6 are for
        // interactive work, 6 the mildest (the Priority element's documentation).
        "    <Priority>6</Priority>\n"
        "  </Settings>\n"
        "  <Actions Context=\"Author\">\n"
        "    <Exec>\n"
        "      <Command>";
    xml += xml_escape(exe);
    xml +=
        "</Command>\n"
        "      <Arguments>--daemon</Arguments>\n"
        "    </Exec>\n"
        "  </Actions>\n"
        "</Task>\n";
    return xml;
}

std::size_t task_command_length(std::string_view exe) {
    return utf16_from_utf8(is_valid_utf8(exe) ? std::string(exe) : utf8_lossy(exe)).size();
}

std::string utf16le_with_bom(std::string_view utf8) {
    const std::u16string wide = utf16_from_utf8(is_valid_utf8(utf8) ? std::string(utf8) : utf8_lossy(utf8));
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + wide.size() * 2);
    for (const char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

}  // namespace ostrel
