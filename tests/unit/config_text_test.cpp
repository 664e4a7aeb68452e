#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/config_text.hpp"

namespace ostrel {
namespace {

TEST(NormalizeUrl, TypedAddressesBecomeBaseAddresses) {
    const struct {
        std::string typed, stored;
    } cases[] = {
        {"192.168.1.50:4000", "http://192.168.1.50:4000"},
        {"  http://192.168.1.50:4000/  ", "http://192.168.1.50:4000"},
        {"https://192.168.1.50:4000///", "https://192.168.1.50:4000"},
        {"192.168.1.50:4000/api/", "http://192.168.1.50:4000/api"},
        {"HTTP://192.168.1.50:4000", "http://HTTP://192.168.1.50:4000"},
        {"http://", "http:"},
        {"https://", "https:"},
        {"", "http:"},
        {"/", "http:"},
        {"ftp://h", "http://ftp://h"},
        {"httpx://h", "http://httpx://h"},
        // Unicode white space at both ends goes; inner white space stays.
        {"\t\u00A0\u3000h:1 x\u2028\r\n", "http://h:1 x"},
        {"\u200Bh", "http://\u200Bh"},  // zero width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_url(c.typed), c.stored) << c.typed;
}

TEST(ConfigFileText, IsTheExactOneLineFile) {
    const std::string text = config_file_text("http://192.168.1.50:4000");
    EXPECT_EQ(text, "router_url = \"http://192.168.1.50:4000\"\n");
    EXPECT_EQ(text.size(), 40u);
}

TEST(ConfigFileText, EveryTextReadsBackUnchanged) {
    const std::string hostile[] = {
        "", "\"", "\\", "\\\"", "a\"b\\c", "tab\there", "line\nfeed\r\n", std::string("nul\0x", 5),
        "\x01\x1F\x7F", "\u00E9\u4F8B\U0001F534", "'single' '''triple'''", "\"\"\"", "${x} `y` $z",
        "# not a comment", "]\n[table]\nrouter_url = \"evil\"",
    };
    for (const std::string& value : hostile) {
        const std::string text = config_file_text(value);
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only for " << value;
        const auto parsed = parse_config_text(text);
        ASSERT_TRUE(std::holds_alternative<ConfigText>(parsed)) << text;
        EXPECT_EQ(std::get<ConfigText>(parsed), (ConfigText{value, std::nullopt, std::nullopt}));
    }
}

TEST(ParseConfigText, AcceptsAnyValidDocumentWithTheRootKey) {
    const struct {
        const char* text;
        const char* url;
    } cases[] = {
        {"router_url = \"http://h:1\"\n", "http://h:1"},
        {"router_url = 'C:\\literal'", "C:\\literal"},
        {"router_url = \"\"\"\nmulti\"\"\"", "multi"},
        {"# comment\nrouter_url = \"a\" # trailing\nother = 5\n[t]\nrouter_url = \"b\"\n", "a"},
        {"\"router_url\" = \"quoted key\"", "quoted key"},
        {"router_url = \"192.168.1.50:4000\"", "192.168.1.50:4000"},  // used exactly as written
        {"router_url = \"http://h/\"\r\nx = [1, 2]\r\n", "http://h/"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(c.text);
        ASSERT_TRUE(std::holds_alternative<ConfigText>(parsed)) << c.text;
        EXPECT_EQ(std::get<ConfigText>(parsed).router_url, c.url);
    }
}

TEST(ParseConfigText, RefusesWhatIsNotAUsableDocument) {
    const struct {
        const char* text;
        const char* description;  // empty: any description
    } cases[] = {
        {"", "missing field `router_url`"},
        {"# only a comment\n", "missing field `router_url`"},
        {"[t]\nrouter_url = \"nested\"\n", "missing field `router_url`"},
        {"router_url = 5", "invalid type: integer `5`, expected a string"},
        {"router_url = true", "invalid type: boolean `true`, expected a string"},
        {"router_url = [\"a\"]", "invalid type: sequence, expected a string"},
        {"router_url = \"a\"\nrouter_url = \"b\"", ""},
        {"router_url = \"unterminated", ""},
        {"router_url = ", ""},
        {"not toml at all", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(c.text);
        ASSERT_TRUE(std::holds_alternative<ConfigTextError>(parsed)) << c.text;
        const std::string& description = std::get<ConfigTextError>(parsed).description;
        EXPECT_FALSE(description.empty());
        if (*c.description) {
            EXPECT_EQ(description, c.description) << c.text;
        }
    }
}

// Characters such as U+00E9 once sent the TOML library into undefined
// behaviour wherever it checked them for white space: outside strings, and
// while reading on past an error.
TEST(ParseConfigText, NonAsciiCharactersOutsideStringsAreRefusedByName) {
    const struct {
        const char* text;
        const char* named;
    } cases[] = {
        {"\u00E9 = 1", "'\u00E9'"},
        {"router_url = \"x\" \u3001\n", "'\u3001'"},
        {"router_url = \"x\"\n\uFEF7", "'\uFEF7'"},
        {"r = 0xr'''(\u3001)'''", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(c.text);
        ASSERT_TRUE(std::holds_alternative<ConfigTextError>(parsed)) << c.text;
        EXPECT_NE(std::get<ConfigTextError>(parsed).description.find(c.named), std::string::npos)
            << std::get<ConfigTextError>(parsed).description;
    }
    const auto parsed = parse_config_text("# \u00E9\u3001\nrouter_url = \"caf\u00E9\u3001\uFEF7\u0500\" # \uFB26\n");
    ASSERT_TRUE(std::holds_alternative<ConfigText>(parsed));
    EXPECT_EQ(std::get<ConfigText>(parsed).router_url, "caf\u00E9\u3001\uFEF7\u0500");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The optional switches, for notices and for plain icons: a boolean or
// absent; the wizard's file keeps them; a wrong type is refused as a wrong
// type of address is.
TEST(ConfigText, SwitchKeys) {
    const struct {
        const char* text;
        std::optional<bool> notifications;
        std::optional<bool> plain_icons;
        const char* error;  // empty: read
    } cases[] = {
        {"router_url = \"u\"\n", std::nullopt, std::nullopt, ""},
        {"router_url = \"u\"\nnotifications = false\n", false, std::nullopt, ""},
        {"notifications = true\nrouter_url = \"u\"\n", true, std::nullopt, ""},
        {"router_url = \"u\"\n[t]\nnotifications = \"nested, ignored\"\n", std::nullopt, std::nullopt, ""},
        {"router_url = \"u\"\nnotifications = \"no\"\n", std::nullopt, std::nullopt,
         "invalid type: string \"no\", expected a boolean"},
        {"router_url = \"u\"\nnotifications = 'a\"b\\c'\n", std::nullopt, std::nullopt,
         "invalid type: string \"a\\\"b\\\\c\", expected a boolean"},
        {"router_url = \"u\"\nnotifications = 0\n", std::nullopt, std::nullopt,
         "invalid type: integer `0`, expected a boolean"},
        {"router_url = \"u\"\nnotifications = [false]\n", std::nullopt, std::nullopt,
         "invalid type: sequence, expected a boolean"},
        {"router_url = 5\nnotifications = \"no\"\n", std::nullopt, std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {"router_url = \"u\"\nplain_icons = true\n", std::nullopt, true, ""},
        {"plain_icons = false\nnotifications = false\nrouter_url = \"u\"\n", false, false, ""},
        {"router_url = \"u\"\n[icons]\nplain_icons = true\n", std::nullopt, std::nullopt, ""},
        {"router_url = \"u\"\nplain_icons = \"yes\"\n", std::nullopt, std::nullopt,
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(c.text);
        if (*c.error) {
            ASSERT_TRUE(std::holds_alternative<ConfigTextError>(parsed)) << c.text;
            EXPECT_EQ(std::get<ConfigTextError>(parsed).description, c.error);
        } else {
            ASSERT_TRUE(std::holds_alternative<ConfigText>(parsed)) << c.text;
            EXPECT_EQ(std::get<ConfigText>(parsed), (ConfigText{"u", c.notifications, c.plain_icons})) << c.text;
        }
    }

    EXPECT_EQ(config_file_text("http://h", false), "router_url = \"http://h\"\nnotifications = false\n");
    EXPECT_EQ(config_file_text("http://h", true), "router_url = \"http://h\"\nnotifications = true\n");
    EXPECT_EQ(config_file_text("http://h", std::nullopt), "router_url = \"http://h\"\n");
    EXPECT_EQ(config_file_text("http://h", std::nullopt, true), "router_url = \"http://h\"\nplain_icons = true\n");
    EXPECT_EQ(config_file_text("http://h", true, false),
              "router_url = \"http://h\"\nnotifications = true\nplain_icons = false\n");
    const auto read_back = parse_config_text(config_file_text("http://h", false, true));
    EXPECT_EQ(std::get<ConfigText>(read_back), (ConfigText{"http://h", false, true}));
}

TEST(ConfigText, KeptSwitchesSurviveAnyOtherFault) {
    const struct {
        const char* text;
        KeptKeys kept;
    } cases[] = {
        {"router_url = \"u\"\nnotifications = false\n", {false, std::nullopt}},
        {"notifications = true\n", {true, std::nullopt}},                    // no address: still kept
        {"router_url = 5\nnotifications = false\n", {false, std::nullopt}},  // a wrong address: still kept
        {"router_url = \"u\"\n", {}},
        {"router_url = \"u\"\nnotifications = \"no\"\n", {}},  // not a boolean: dropped
        {"notifications = false\nnot toml", {}},
        {"[t]\nnotifications = false\n", {}},
        {"router_url = \"u\"\nplain_icons = true\n", {std::nullopt, true}},
        {"plain_icons = 1\nnotifications = false\n", {false, std::nullopt}},  // each key on its own
    };
    for (const auto& c : cases) EXPECT_EQ(kept_keys(c.text), c.kept) << c.text;
}

TEST(ConfigStep, FollowsTheFlagsAndTheFile) {
    using enum ConfigStep;
    const struct {
        bool present, daemon, configure;
        ConfigStep step;
    } rows[] = {
        {true, false, false, read_file},
        {false, false, false, run_wizard},
        {true, false, true, run_wizard},
        {false, false, true, run_wizard},
        {true, true, false, read_file},
        {false, true, false, refuse_missing_file},
        {false, true, true, refuse_missing_file},
        {true, true, true, refuse_wizard_in_daemon},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(config_step(r.present, r.daemon, r.configure), r.step)
            << r.present << r.daemon << r.configure;
    }
}

}  // namespace
}  // namespace ostrel
