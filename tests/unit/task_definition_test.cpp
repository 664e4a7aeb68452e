// The logon task's definition file, read back by a small XML reader of our
// own and held to the rules of the published Task Scheduler schema
// (learn.microsoft.com, "Task Scheduler Schema": its XSD) that the task
// touches; then its escaping and its encoding.
#include "core/task_definition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace ostrel {
namespace {

// One element of the tree that parse() builds. Children are held by pointer so that an element
// keeps its address while its parent's list grows; parse() relies on that for its stack. What
// all() and only() hand out is not owned and is valid as long as the root lives.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    // For an element with children this joins the runs of text between them, indentation included.
    std::string text;  // character data, entities resolved
    std::vector<std::unique_ptr<Element>> children;

    // Looks at direct children, not deeper ones, and keeps document order.
    std::vector<const Element*> all(std::string_view child) const {
        std::vector<const Element*> found;
        for (const auto& c : children) {
            if (c->name == child) found.push_back(c.get());
        }
        return found;
    }
    // The one child of that name; fails the test for none or several.
    const Element& only(std::string_view child) const {
        const auto found = all(child);
        if (found.size() != 1) {
            ADD_FAILURE() << name << " has " << found.size() << " " << child;
            // An empty element is returned so that a chain such as
            // only("Principals").only("Principal") can go on after the failure and report each
            // further step, with no null to dereference. It is static because a reference to it
            // leaves the function.
            static const Element none;
            return none;
        }
        return *found.front();
    }
};

// Undoes the escaping of the five entities XML predefines. Any other name becomes a marker text,
// which then fails the comparison with the expected value.
std::string resolve_entities(std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            text += raw[i];
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        const std::string_view entity = raw.substr(i + 1, semi - i - 1);
        text += entity == "amp"    ? "&"
                : entity == "lt"   ? "<"
                : entity == "gt"   ? ">"
                : entity == "quot" ? "\""
                : entity == "apos" ? "'"
                                   : "<bad entity>";
        // Jumps to the semicolon, and the loop's own step goes past it. In "a&lt;b" the & is at 1
        // and the semicolon at 4, so reading goes on with the b at 5.
        i = semi;
    }
    return text;
}

// Enough of XML for the document we write: a declaration, elements with
// double-quoted attributes, character data; no comments, CDATA or PIs.
std::unique_ptr<Element> parse(const std::string& xml) {
    // The document must open with its declaration, and reading starts behind it, so that the loop
    // meets the root's tag first. Null means the text is not well formed.
    std::size_t pos = xml.find("?>");
    if (!xml.starts_with("<?xml ") || pos == std::string::npos) return nullptr;
    pos += 2;
    std::unique_ptr<Element> root;
    // The elements whose end tag has not come yet, innermost last. The pointers do not own: the
    // elements belong to the tree under `root`.
    std::vector<Element*> open;
    // Each round takes one tag and then the text up to the next one.
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        // The first > ends the tag. That holds as long as attribute values carry none unescaped.
        const std::size_t end = xml.find('>', pos);
        if (end == std::string::npos) return nullptr;
        const std::string tag = xml.substr(pos + 1, end - pos - 1);
        if (tag.starts_with('/')) {
            // An end tag must name the innermost open element, so crossed or surplus end tags are
            // refused.
            if (open.empty() || open.back()->name != tag.substr(1)) return nullptr;
            open.pop_back();
        } else {
            auto element = std::make_unique<Element>();
            // An element closed in its own tag loses the slash before its name is read and is not
            // put on the stack, as no end tag will follow.
            const bool empty = tag.ends_with('/');
            const std::string body = empty ? tag.substr(0, tag.size() - 1) : tag;
            // Without a space find gives npos, and substr then takes the whole body as the name.
            element->name = body.substr(0, body.find(' '));
            // Group 1 is the name, where a colon allows prefixes, and group 2 the value still
            // escaped. It is static so that the expression is compiled once and not for each tag.
            static const std::regex attribute(R"re(\s+([A-Za-z:]+)="([^"]*)")re");
            for (std::sregex_iterator it(body.begin(), body.end(), attribute), done; it != done; ++it) {
                element->attributes[(*it)[1]] = resolve_entities((*it)[2].str());
            }
            // Taken before the element is moved into the tree, since `element` is null afterwards.
            Element* raw = element.get();
            if (open.empty()) {
                if (root) return nullptr;  // a second root
                root = std::move(element);
            } else {
                open.back()->children.push_back(std::move(element));
            }
            if (!empty) open.push_back(raw);
        }
        pos = end + 1;
        // The text goes to whatever element is innermost now: the one just opened, or after an end
        // tag its parent. Behind the root's end tag the stack is empty and the text is dropped.
        if (!open.empty()) {
            const std::size_t next = xml.find('<', pos);
            open.back()->text += resolve_entities(std::string_view(xml).substr(pos, next - pos));
        }
    }
    // The text ran out with an element still open.
    if (!open.empty()) return nullptr;
    return root;
}

// Copies the view into a string of its own, so the result does not depend on the argument's
// lifetime.
std::string trimmed(const std::string& text) { return std::string(trim_whitespace(text)); }

// The schema's content models for the elements the task uses. `sequence`:
// the children must come in this order; otherwise (xs:all) in any order,
// each at most once. Elements that came with version 1.3 (Windows 7:
// ProcessTokenSidType, RequiredPrivileges, UseUnifiedSchedulingEngine,
// DisallowStartOnRemoteAppSession) are left out: the task keeps to 1.2.
struct ContentModel {
    // An element without a row in the table counts as a leaf, so a new element that holds others
    // needs a row before the task may use it.
    std::string_view element;
    bool sequence;
    std::vector<std::string_view> children;
    // Children that must be there; those listed in `children` alone may be missing.
    std::vector<std::string_view> required;
};
const ContentModel content_models[] = {
    {"Task", false, {"RegistrationInfo", "Triggers", "Settings", "Data", "Principals", "Actions"}, {"Actions"}},
    {"Triggers", false, {"LogonTrigger"}, {}},
    // triggerBaseType's sequence, then logonTriggerType's
    {"LogonTrigger",
     true,
     {"Enabled", "StartBoundary", "EndBoundary", "Repetition", "ExecutionTimeLimit", "UserId", "Delay"},
     {}},
    {"Principals", true, {"Principal"}, {"Principal"}},
    {"Principal", false, {"UserId", "LogonType", "GroupId", "DisplayName", "RunLevel"}, {}},
    {"Settings",
     false,
     {"AllowStartOnDemand", "RestartOnFailure", "MultipleInstancesPolicy", "DisallowStartIfOnBatteries",
      "StopIfGoingOnBatteries", "AllowHardTerminate", "StartWhenAvailable", "NetworkProfileName",
      "RunOnlyIfNetworkAvailable", "WakeToRun", "Enabled", "Hidden", "DeleteExpiredTaskAfter", "IdleSettings",
      "NetworkSettings", "ExecutionTimeLimit", "Priority", "RunOnlyIfIdle"},
     {}},
    {"Actions", false, {"Exec"}, {"Exec"}},
    {"Exec", false, {"Command", "Arguments", "WorkingDirectory"}, {"Command"}},
};

// Checks one element against its row and then its children in the same way, so a call on the root
// covers the whole tree.
void check_content_model(const Element& element) {
    const auto model = std::find_if(std::begin(content_models), std::end(content_models),
                                    [&](const ContentModel& m) { return m.element == element.name; });
    if (model == std::end(content_models)) {
        EXPECT_TRUE(element.children.empty()) << element.name << " holds elements";
        return;
    }
    // Position in the model of the latest child seen. In a LogonTrigger, Enabled (0) followed by
    // UserId (5) passes; the other way round 0 is less than 5 and fails. Equal positions pass here
    // and are caught as duplicates by `seen`.
    std::size_t last = 0;
    std::set<std::string> seen;
    for (const auto& child : element.children) {
        const auto at = std::find(model->children.begin(), model->children.end(), child->name);
        // Fatal, because the index worked out below would mean nothing for a name that was not
        // found. It leaves just this call; the check of the parent goes on with its next child.
        ASSERT_NE(at, model->children.end()) << child->name << " is not allowed in " << element.name;
        const auto index = static_cast<std::size_t>(at - model->children.begin());
        if (model->sequence) {
            EXPECT_GE(index, last) << child->name << " comes too late in " << element.name;
            last = index;
        }
        // Triggers and Actions repeat a choice; every model here takes each child once.
        EXPECT_TRUE(seen.insert(child->name).second) << child->name << " twice in " << element.name;
        check_content_model(*child);
    }
    // Comes after the loop, when `seen` holds the names of all the children.
    for (const auto name : model->required)
        EXPECT_TRUE(seen.contains(std::string(name))) << element.name << " lacks " << name;
}

// The simple types of the leaves the task writes.
void check_simple_types(const Element& task) {
    // The schema's boolean has these four spellings, and this check accepts them all. The exact
    // values the task writes are compared in the test itself.
    const std::set<std::string> booleans = {"true", "false", "1", "0"};
    // Besides giving the elements, each only() demands that there is exactly one. As a UserId is
    // wanted in both the trigger and the principal, this function suits just a task made for a
    // named user.
    const auto& trigger = task.only("Triggers").only("LogonTrigger");
    const auto& principal = task.only("Principals").only("Principal");
    const auto& settings = task.only("Settings");
    for (const Element* e : {&trigger.only("Enabled"), &settings.only("DisallowStartIfOnBatteries"),
                             &settings.only("StopIfGoingOnBatteries")}) {
        EXPECT_TRUE(booleans.contains(trimmed(e->text))) << e->name << ": " << e->text;
    }
    const std::set<std::string> logon_types = {"S4U", "Password", "InteractiveToken", "InteractiveTokenOrPassword"};
    EXPECT_TRUE(logon_types.contains(trimmed(principal.only("LogonType").text)));
    const std::set<std::string> run_levels = {"LeastPrivilege", "HighestAvailable"};
    EXPECT_TRUE(run_levels.contains(trimmed(principal.only("RunLevel").text)));
    const std::set<std::string> policies = {"Parallel", "Queue", "IgnoreNew", "StopExisting"};
    EXPECT_TRUE(policies.contains(trimmed(settings.only("MultipleInstancesPolicy").text)));
    // priorityType: a byte from 0 to 10
    EXPECT_TRUE(std::regex_match(trimmed(settings.only("Priority").text), std::regex("0*([0-9]|10)")));
    // A duration: optional days, then T with optional hours, minutes and seconds. The task's PT0S
    // matches with no days and 0 seconds.
    EXPECT_TRUE(
        std::regex_match(settings.only("ExecutionTimeLimit").text, std::regex(R"(P(\d+D)?(T(\d+H)?(\d+M)?(\d+S)?)?)")));
    // nonEmptyString, and pathType: at most 260 characters
    for (const Element* e : {&trigger.only("UserId"), &principal.only("UserId")}) EXPECT_FALSE(e->text.empty());
    // The length is taken in UTF-16 units, not in the bytes of the UTF-8 string, which would count
    // a non-ASCII letter twice or more.
    const std::string& command = task.only("Actions").only("Exec").only("Command").text;
    EXPECT_FALSE(command.empty());
    EXPECT_LE(utf16_from_utf8(command).size(), 260u);
    // The keyref: Actions' Context names the id of a Principal.
    EXPECT_EQ(task.only("Actions").attributes.at("Context"), principal.attributes.at("id"));
}

constexpr std::string_view user_sid = "S-1-5-21-3623811015-3361044348-30300820-1013";
// Holds all five characters that XML escapes, along with spaces, accented Latin, Cyrillic and a
// character that needs two UTF-16 units, so that one path tries both the escaping and the
// encoding.
constexpr std::string_view hostile_exe =
    "C:\\Users\\O'Brien & <Co> \"Q\"\\Program Files\\\u00c9t\u00e9 \u0417\u0434 \U0001F7E2\\ostrel-tray.exe";

TEST(LogonTaskXml, ValidAgainstTheSchemasRulesWithTheTasksValues) {
    const std::string xml = logon_task_xml(user_sid, hostile_exe);
    // The declaration already says UTF-16 though this string is still UTF-8; utf16le_with_bom,
    // tested at the end, does the conversion.
    ASSERT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"));
    const auto task = parse(xml);
    // Fatal, as a null tree would be dereferenced below.
    ASSERT_TRUE(task);
    EXPECT_EQ(task->name, "Task");
    EXPECT_EQ(task->attributes,
              (std::map<std::string, std::string>{{"version", "1.3"},  // fixed so by the schema
                                                  {"xmlns", "http://schemas.microsoft.com/windows/2004/02/mit/task"}}));
    check_content_model(*task);
    check_simple_types(*task);

    const auto& trigger = task->only("Triggers").only("LogonTrigger");
    const auto& principal = task->only("Principals").only("Principal");
    const auto& settings = task->only("Settings");
    const auto& exec = task->only("Actions").only("Exec");
    // The rows refer to elements inside `task`, which therefore has to outlive the table.
    const struct {
        const Element& element;
        std::string_view text;
    } fields[] = {
        {trigger.only("Enabled"), "true"},
        {trigger.only("UserId"), user_sid},
        {principal.only("UserId"), user_sid},
        {principal.only("LogonType"), "InteractiveToken"},
        {principal.only("RunLevel"), "LeastPrivilege"},
        {settings.only("DisallowStartIfOnBatteries"), "false"},
        {settings.only("StopIfGoingOnBatteries"), "false"},
        {settings.only("ExecutionTimeLimit"), "PT0S"},
        {settings.only("MultipleInstancesPolicy"), "IgnoreNew"},
        {settings.only("Priority"), "6"},
        {exec.only("Command"), hostile_exe},
        {exec.only("Arguments"), "--daemon"},
    };
    // Compared without trimming, so even a stray space or line break inside a leaf fails, where
    // check_simple_types would let it pass.
    for (const auto& field : fields) EXPECT_EQ(field.element.text, field.text) << field.element.name;
    // Uses all() because only() would count the wanted absence as a failure.
    EXPECT_TRUE(exec.all("WorkingDirectory").empty());
    // The exe's characters never reach the markup unescaped.
    EXPECT_NE(xml.find("O&apos;Brien &amp; &lt;Co&gt; &quot;Q&quot;"), std::string::npos);
}

TEST(LogonTaskXml, WithoutAUserNamesNone) {
    const std::string xml = logon_task_xml(std::nullopt, "ostrel-tray.exe");
    // Searches the raw text, which covers the trigger and the principal at once and also rules out
    // an empty element.
    EXPECT_EQ(xml.find("UserId"), std::string::npos);
    const auto task = parse(xml);
    ASSERT_TRUE(task);
    // check_simple_types is not called here, because it asks for the UserId elements this task
    // leaves out.
    check_content_model(*task);
    EXPECT_EQ(task->only("Principals").only("Principal").only("LogonType").text, "InteractiveToken");
    EXPECT_EQ(task->only("Actions").only("Exec").only("Command").text, "ostrel-tray.exe");
}

TEST(TaskCommand, CountsUtf16UnitsAgainstTheSchemasLimit) {
    // 3 + 240 + 1 = 244 characters. With 256 - 244 = 12 more and the 4 of ".exe" the path has 260
    // units; one letter more makes 261.
    const std::string folder = "C:\\" + std::string(240, 'a') + "\\";
    const struct {
        std::string exe;
        std::size_t length;
    } cases[] = {
        {"ostrel-tray.exe", 15},
        {folder + std::string(256 - folder.size(), 'b') + ".exe", 260},  // the longest that fits
        {folder + std::string(257 - folder.size(), 'b') + ".exe", 261},
        {"\u00e9\u0417", 2},
        {"\U0001F7E2", 2},  // a surrogate pair is two
        {"bad \xff", 5},    // shown as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(task_command_length(c.exe), c.length) << c.exe;
        // Ties the limit constant to the same boundary: 260 is within it and 261 is not.
        EXPECT_EQ(task_command_length(c.exe) <= task_command_limit, c.length <= 260) << c.exe;
    }
}

TEST(XmlEscape, EscapesMarkupAndReplacesWhatXmlCannotHold) {
    // The row with the NUL gives its length, 9, because a view made from the bare literal would
    // end at the NUL. Tab and line feed stay, since XML 1.0 allows them; NUL and the bell are
    // replaced.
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
    // Empty text still gets the byte order mark.
    EXPECT_EQ(utf16le_with_bom(""), "\xFF\xFE");
    EXPECT_EQ(utf16le_with_bom("A\u00e9\U0001F7E2"), std::string("\xFF\xFE"
                                                                 "A\0\xE9\0\x3D\xD8\xE2\xDF",
                                                                 10));
}

}  // namespace
}  // namespace ostrel
