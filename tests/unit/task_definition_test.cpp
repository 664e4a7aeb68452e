// The logon task's definition file: read back by an XML reader of our own
// (the fields a schtasks run would take), its escaping and its encoding.
#include "core/task_definition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ostrel {
namespace {

// The text of the one element `path` names ("Task/Settings/ExecutionTimeLimit"),
// entities resolved; "<absent>" when there is none, "<several>" for more.
// Enough of XML for the document we write: no comments, CDATA or attributes
// that hold '>'.
std::string element_text(const std::string& xml, std::string_view path) {
    std::string found = "<absent>";
    std::vector<std::string> open;
    std::size_t pos = xml.find("?>") + 2;
    std::size_t text_start = 0;
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        const std::size_t end = xml.find('>', pos);
        std::string tag = xml.substr(pos + 1, end - pos - 1);
        if (tag.starts_with('/')) {
            std::string joined;
            for (const auto& name : open) joined += (joined.empty() ? "" : "/") + name;
            if (joined == path) {
                if (found != "<absent>") return "<several>";
                std::string raw = xml.substr(text_start, pos - text_start), text;
                for (std::size_t i = 0; i < raw.size(); ++i) {
                    if (raw[i] != '&') {
                        text += raw[i];
                        continue;
                    }
                    const std::size_t semi = raw.find(';', i);
                    const std::string entity = raw.substr(i + 1, semi - i - 1);
                    text += entity == "amp" ? "&" : entity == "lt" ? "<" : entity == "gt" ? ">"
                          : entity == "quot" ? "\"" : entity == "apos" ? "'" : "?";
                    i = semi;
                }
                found = text;
            }
            open.pop_back();
        } else {
            open.push_back(tag.substr(0, tag.find(' ')));
            if (tag.ends_with('/')) open.pop_back();
            text_start = end + 1;
        }
        pos = end + 1;
    }
    return found;
}

constexpr std::string_view hostile_exe =
    "C:\\Users\\O'Brien & <Co> \"Q\"\\Program Files\\\u00c9t\u00e9 \u0417\u0434 \U0001F7E2\\ostrel-tray.exe";

TEST(LogonTaskXml, HoldsTheTriggerPrincipalSettingsAndAction) {
    const std::string xml = logon_task_xml("CORP\\J\u00fcrgen & Sons", hostile_exe);
    ASSERT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" "
                                "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"));
    const struct {
        std::string_view path;
        std::string_view text;
    } fields[] = {
        {"Task/Triggers/LogonTrigger/Enabled", "true"},
        {"Task/Triggers/LogonTrigger/UserId", "CORP\\J\u00fcrgen & Sons"},
        {"Task/Principals/Principal/UserId", "CORP\\J\u00fcrgen & Sons"},
        {"Task/Principals/Principal/LogonType", "InteractiveToken"},
        {"Task/Principals/Principal/RunLevel", "LeastPrivilege"},
        {"Task/Settings/DisallowStartIfOnBatteries", "false"},
        {"Task/Settings/StopIfGoingOnBatteries", "false"},
        {"Task/Settings/ExecutionTimeLimit", "PT0S"},
        {"Task/Settings/MultipleInstancesPolicy", "IgnoreNew"},
        {"Task/Actions/Exec/Command", hostile_exe},
        {"Task/Actions/Exec/Arguments", "--daemon"},
        {"Task/Actions/Exec/WorkingDirectory", "<absent>"},
    };
    for (const auto& field : fields) EXPECT_EQ(element_text(xml, field.path), field.text) << field.path;
    // The action runs as the one principal.
    EXPECT_NE(xml.find("<Principal id=\"Author\">"), std::string::npos);
    EXPECT_NE(xml.find("<Actions Context=\"Author\">"), std::string::npos);
    // The exe's characters never reach the markup unescaped.
    EXPECT_NE(xml.find("O&apos;Brien &amp; &lt;Co&gt; &quot;Q&quot;"), std::string::npos);
}

TEST(LogonTaskXml, WithoutAUserNamesNone) {
    const std::string xml = logon_task_xml(std::nullopt, "ostrel-tray.exe");
    EXPECT_EQ(xml.find("UserId"), std::string::npos);
    EXPECT_EQ(element_text(xml, "Task/Principals/Principal/LogonType"), "InteractiveToken");
    EXPECT_EQ(element_text(xml, "Task/Actions/Exec/Command"), "ostrel-tray.exe");
}

TEST(XmlEscape, EscapesMarkupAndReplacesWhatXmlCannotHold) {
    const struct {
        std::string_view text;
        std::string_view escaped;
    } cases[] = {
        {"", ""},
        {"plain \u00e9\U0001F7E2", "plain \u00e9\U0001F7E2"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"&amp;", "&amp;amp;"},
        {"tab\tline\n", "tab\tline\n"},
        {std::string_view("nul\0bell\x07", 9), "nul\uFFFDbell\uFFFD"},
        {"bad \xff byte", "bad \uFFFD byte"},
        {"\xEF\xBF\xBE", "\uFFFD"},  // U+FFFE is no XML character
    };
    for (const auto& c : cases) EXPECT_EQ(xml_escape(c.text), c.escaped) << c.text;
}

TEST(Utf16WithBom, IsLittleEndianBehindTheMark) {
    EXPECT_EQ(utf16le_with_bom(""), "\xFF\xFE");
    EXPECT_EQ(utf16le_with_bom("A\u00e9\U0001F7E2"), std::string("\xFF\xFE" "A\0\xE9\0\x3D\xD8\xE2\xDF", 10));
}

}  // namespace
}  // namespace ostrel
