/*
 * Pins how the settings text is made and read: a typed address is normalized, the file is written,
 * parsed back, and explained when it cannot be used. Writing and reading are checked against each
 * other, with exact texts and messages fixed beside them. A fault in router_url, in a switch or in
 * the syntax refuses the whole document, while a fault in the routers entries only leaves routers
 * out. What survives from an old file comes from kept_keys and kept_router_tables, and config_step
 * settles from the file and the flags whether to read, run the wizard or refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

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
    // 13 characters up to the value, 2 quotes, 24 for the address and 1 line feed.
    EXPECT_EQ(text.size(), 40u);
}

TEST(ConfigFileText, EveryTextReadsBackUnchanged) {
    // Texts that could end the string early or change the document if written raw. The one with a
    // NUL is given its length, since it would otherwise stop at `nul`. The last would open a table
    // of its own if its line feeds were not escaped.
    const std::string hostile[] = {
        "",
        "\"",
        "\\",
        "\\\"",
        "a\"b\\c",
        "tab\there",
        "line\nfeed\r\n",
        std::string("nul\0x", 5),
        "\x01\x1F\x7F",
        "\u00E9\u4F8B\U0001F534",
        "'single' '''triple'''",
        "\"\"\"",
        "${x} `y` $z",
        "# not a comment",
        "]\n[table]\nrouter_url = \"evil\"",
    };
    for (const std::string& value : hostile) {
        const std::string text = config_file_text(value);
        // The first line feed must also be the last character, so a line feed inside the value has
        // to be written as an escape.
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
    // Shared by an empty file, one with only a comment and one with the key in a table: to the
    // reader the root key is absent in each.
    constexpr const char* missing =
        "router_url is missing: expected a line such as router_url = \"http://192.168.1.50:4000\" above any [table]";
    const struct {
        const char* text;
        const char* description;  // empty: any description
    } cases[] = {
        {"", missing},
        {"# only a comment\n", missing},
        {"[t]\nrouter_url = \"nested\"\n", missing},
        {"router_url = 5",
         "expected a quoted text for router_url, such as router_url = \"http://192.168.1.50:4000\", found `5`"},
        {"router_url = true",
         "expected a quoted text for router_url, such as router_url = \"http://192.168.1.50:4000\", found `true`"},
        {"router_url = [\"a\"]",
         "expected a quoted text for router_url, such as router_url = \"http://192.168.1.50:4000\", found `[\"a\"]`"},
        {"router_url = \"a\"\nrouter_url = \"b\"", ""},
        {"router_url = \"unterminated", ""},
        {"router_url = ", ""},
        {"not toml at all", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(c.text);
        // Must stop the test rather than go on, because std::get throws when the variant holds the
        // other type.
        ASSERT_TRUE(std::holds_alternative<ConfigTextError>(parsed)) << c.text;
        const std::string& description = std::get<ConfigTextError>(parsed).description;
        EXPECT_FALSE(description.empty());
        // Only messages worded by this project are compared exactly where a row gives one; the
        // remaining rows just require some text.
        if (*c.description) {
            EXPECT_EQ(description, c.description) << c.text;
        }
    }
}

// A fault in the file says where (file, line, column), what was expected
// there and what stands there, in words the user can act on.
TEST(ConfigErrorText, SaysWhereWhatWasExpectedAndWhatStandsThere) {
    // The openings shared by several rows. They are plain character pointers, so a row starts from
    // std::string() before joining them with `+`.
    constexpr const char* url =
        "expected a quoted text for router_url, such as router_url = \"http://192.168.1.50:4000\"";
    constexpr const char* flag = "expected true or false for notifications";
    // Lines and columns count from 1, and the column is that of the offending text: `notifications
    // = ` takes 16 characters, so its value stands at 17. Where something is absent the place is
    // just past the end, as in `router_url =` with 12 characters and column 13. An unclosed string
    // is reported at its opening quote, an unknown escape at its backslash.
    const struct {
        const char* text;
        std::size_t line, column;  // 0, 0: the fault has no one place
        std::string description;
    } cases[] = {
        // A bad value for each key: a word the reader takes for a number, a value of another type.
        {"router_url = \"u\"\nnotifications = no\n", 2, 17, std::string() + flag + ", found `no`"},
        {"router_url = \"u\"\nnotifications = \"false\"\n", 2, 17, std::string() + flag + ", found `\"false\"`"},
        {"notifications = 1\nrouter_url = \"u\"\n", 1, 17, std::string() + flag + ", found `1`"},
        {"router_url = 192.168.1.50:4000\n", 1, 14, std::string() + url + ", found `192.168.1.50:4000`"},
        {"router_url = 5 # port\n", 1, 14, std::string() + url + ", found `5`"},
        {"router_url =\n", 1, 13, std::string() + url + ", found nothing"},
        // Below a table the key is not ours: any value would do.
        {"router_url = \"u\"\n[t]\nrouter_url = no\n", 3, 14,
         "expected a value for router_url: a quoted text, true or false, or a number, found `no`"},
        // A broken line, a key without "=", text after the value, a key given twice.
        {"router_url = \"u\"\n= 5\n", 2, 1,
         "expected a line such as name = value, a [table] or a # comment, found `= 5`"},
        {"router_url \"u\"\n", 1, 12, "expected = and a value after router_url, found `\"u\"`"},
        {"router_url = \"u\" x\n", 1, 18, "expected the end of the line after the value of router_url, found `x`"},
        {"router_url = \"a\"\nrouter_url = \"b\"\n", 2, 1, "router_url is given twice"},
        // Unterminated strings of both kinds, at the end of a line and of the file; a bad escape.
        {"router_url = \"http://h\n", 1, 14,
         "the quoted text for router_url is not closed: expected \" at its end, on the same line"},
        {"router_url = 'http://h", 1, 14,
         "the quoted text for router_url is not closed: expected ' at its end, on the same line"},
        {"router_url = \"C:\\x\"\n", 1, 17,
         "unknown escape `\\x` in the quoted text for router_url: write \\\\ for a backslash, or put the text in "
         "single quotes"},
        // A bad table header, and one given twice.
        {"router_url = \"u\"\n[extra\n", 2, 7,
         "expected a table name in square brackets, such as [name], found `[extra`"},
        {"router_url = \"u\"\n[t]\n [t]\n", 3, 2, "the table [t] is given twice"},
        // No place at all.
        {"[t]\nrouter_url = \"u\"\n", 0, 0,
         "router_url is missing: expected a line such as router_url = \"http://192.168.1.50:4000\" above any [table]"},
    };
    const std::string path = "C:\\Users\\me\\AppData\\Roaming\\ostrel-tray\\config.toml";
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(c.text);
        ASSERT_TRUE(std::holds_alternative<ConfigTextError>(parsed)) << c.text;
        const std::string where =
            c.line ? ", line " + std::to_string(c.line) + ", column " + std::to_string(c.column) : std::string();
        EXPECT_EQ(config_error_text(path, std::get<ConfigTextError>(parsed)), path + where + ": " + c.description)
            << c.text;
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
        {"\u00E9 = 1", "`\u00E9 = 1`"},
        {"router_url = \"x\" \u3001\n", "`\u3001`"},
        {"router_url = \"x\"\n\uFEF7", "`\uFEF7`"},
        {"r = 0xr'''(\u3001)'''", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(c.text);
        ASSERT_TRUE(std::holds_alternative<ConfigTextError>(parsed)) << c.text;
        // Searches for the part in backticks instead of comparing the whole message, so the
        // wording around it may change but the character must be shown intact.
        EXPECT_NE(std::get<ConfigTextError>(parsed).description.find(c.named), std::string::npos)
            << std::get<ConfigTextError>(parsed).description;
    }
    // The counterpart: in a comment or a quoted string such characters are valid and must come
    // through unchanged, so a reader that refused non-ASCII text altogether would fail here.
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
    // An absent switch reads as nullopt, which is kept apart from false so that the caller can
    // tell a choice from no choice. Where two keys are wrong, one error comes back, and it is the
    // one for router_url. A switch below a table header is ignored, even with a value of the wrong
    // type.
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
         "expected true or false for notifications, found `\"no\"`"},
        {"router_url = \"u\"\nnotifications = 'a\"b\\c'\n", std::nullopt, std::nullopt,
         "expected true or false for notifications, found `'a\"b\\c'`"},
        {"router_url = \"u\"\nnotifications = 0\n", std::nullopt, std::nullopt,
         "expected true or false for notifications, found `0`"},
        {"router_url = \"u\"\nnotifications = [false]\n", std::nullopt, std::nullopt,
         "expected true or false for notifications, found `[false]`"},
        {"router_url = 5\nnotifications = \"no\"\n", std::nullopt, std::nullopt,
         "expected a quoted text for router_url, such as router_url = \"http://192.168.1.50:4000\", found `5`"},
        {"router_url = \"u\"\nplain_icons = true\n", std::nullopt, true, ""},
        {"plain_icons = false\nnotifications = false\nrouter_url = \"u\"\n", false, false, ""},
        {"router_url = \"u\"\n[icons]\nplain_icons = true\n", std::nullopt, std::nullopt, ""},
        {"router_url = \"u\"\nplain_icons = \"yes\"\n", std::nullopt, std::nullopt,
         "expected true or false for plain_icons, found `\"yes\"`"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(c.text);
        if (*c.error) {
            ASSERT_TRUE(std::holds_alternative<ConfigTextError>(parsed)) << c.text;
            EXPECT_EQ(std::get<ConfigTextError>(parsed).description, c.error);
        } else {
            ASSERT_TRUE(std::holds_alternative<ConfigText>(parsed)) << c.text;
            // The rows that can be read share the address `u`, so the comparison also shows that a
            // switch does not disturb it.
            EXPECT_EQ(std::get<ConfigText>(parsed), (ConfigText{"u", c.notifications, c.plain_icons})) << c.text;
        }
    }

    // A switch set to false is written out, and only nullopt leaves its line away. notifications
    // comes before plain_icons whatever the values are.
    EXPECT_EQ(config_file_text("http://h", false), "router_url = \"http://h\"\nnotifications = false\n");
    EXPECT_EQ(config_file_text("http://h", true), "router_url = \"http://h\"\nnotifications = true\n");
    EXPECT_EQ(config_file_text("http://h", std::nullopt), "router_url = \"http://h\"\n");
    EXPECT_EQ(config_file_text("http://h", std::nullopt, true), "router_url = \"http://h\"\nplain_icons = true\n");
    EXPECT_EQ(config_file_text("http://h", true, false),
              "router_url = \"http://h\"\nnotifications = true\nplain_icons = false\n");
    // Opposite values for the two switches, so a mix-up between them on either side would show.
    const auto read_back = parse_config_text(config_file_text("http://h", false, true));
    EXPECT_EQ(std::get<ConfigText>(read_back), (ConfigText{"http://h", false, true}));
}

// kept_keys is more lenient than parse_config_text: a missing or wrong router_url refuses the
// document there, but the switches are still found here. Each switch is judged alone, so
// `plain_icons = 1` is dropped while `notifications = false` beside it stays. A syntax fault loses
// everything, even a good line above it.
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

TEST(ConfigText, FurtherRoutersAndTheTablesLeftOut) {
    const std::string root = "router_url = \"http://a\"\n";
    const struct {
        std::string tables;  // after the root line
        std::vector<RouterEntry> routers;
        std::vector<ConfigTextError> left_out;
    } cases[] = {
        {"", {}, {}},
        {"[[routers]]\nurl = \"http://b/\"\nname = \"staging\"\n[[routers]]\nurl = 'b:1'\n",
         {{"http://b/", "staging"}, {"b:1", ""}},
         {}},
        // Used unchanged: a trailing "/" makes another address.
        {"[[routers]]\nurl = \"http://a/\"\n", {{"http://a/", ""}}, {}},
        {"[[routers]]\nname = \"x\"\n[[routers]]\nurl = \"http://c\"\n",
         {{"http://c", ""}},
         {{2, 1,
           "this [[routers]] table has no url: expected a line such as url = \"http://192.168.1.51:4000\" below it; "
           "this router is left out"}}},
        {"[[routers]]\nurl = 5\n",
         {},
         {{3, 7,
           "expected a quoted text for url, such as url = \"http://192.168.1.51:4000\", found `5`; this router is "
           "left out"}}},
        {"[[routers]]\nurl = \"http://b\"\nname = true\n",
         {},
         {{4, 8,
           "expected a quoted text for name, such as name = \"staging\", found `true`; this router is left out"}}},
        {"[[routers]]\nurl = \"http://a\"\n",
         {},
         {{3, 7, "`\"http://a\"` is watched already, as router_url; this router is left out"}}},
        {"[[routers]]\nurl = \"http://b\"\n[[routers]]\nurl = \"http://b\"\n",
         {{"http://b", ""}},
         {{5, 7, "`\"http://b\"` is watched already, by the table on line 2; this router is left out"}}},
        {"routers = \"http://b\"\n",
         {},
         {{2, 11, "expected [[routers]] tables, each with a url, found `\"http://b\"`"}}},
        {"routers = [1]\n",
         {},
         {{2, 12, "expected a [[routers]] table with a url, found `1`; this router is left out"}}},
        // Below another table the name is that table's own.
        {"[t]\nrouters = 5\n", {}, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_config_text(root + c.tables);
        // Even with a bad routers entry the document must count as read; a refusal would cost the
        // user the main router as well.
        ASSERT_TRUE(std::holds_alternative<ConfigText>(parsed)) << c.tables;
        const ConfigText& config = std::get<ConfigText>(parsed);
        EXPECT_EQ(config.router_url, "http://a") << c.tables;
        EXPECT_EQ(config.routers, c.routers) << c.tables;
        EXPECT_EQ(config.left_out, c.left_out) << c.tables;
    }
    // Unlike config_error_text, this returns a complete line with its own line feed.
    EXPECT_EQ(router_left_out_line("/c.toml", {3, 7, "why"}), "Router left out: /c.toml, line 3, column 7: why\n");
}

TEST(ConfigText, TheWizardKeepsTheRouterTables) {
    // The name holds a non-ASCII character and escaped quotes, so it comes back right only if the
    // escaping survives being kept, written and parsed again.
    const std::string tables = "[[routers]]\nurl = \"http://b\"\nname = \"St\u00E4ging \\\"x\\\"\"\n";
    const std::string old_file = "router_url = \"http://old\"\nnotifications = false\nextra = 1\n" + tables;
    const std::string rest = kept_router_tables(old_file);
    // The kept tables must follow the root keys in the file: in TOML a key below `[[routers]]`
    // belongs to that table, so a router_url written after them would no longer be the root key.
    const std::string written = config_file_text("http://new", false, std::nullopt, rest);
    const auto parsed = parse_config_text(written);
    ASSERT_TRUE(std::holds_alternative<ConfigText>(parsed)) << written;
    const ConfigText& config = std::get<ConfigText>(parsed);
    EXPECT_EQ(config.router_url, "http://new");
    EXPECT_EQ(config.notifications, false);
    EXPECT_EQ(config.routers, (std::vector<RouterEntry>{{"http://b", "St\u00E4ging \"x\""}}));
    // Only the router tables are carried over; a root key unknown to the program, such as `extra`,
    // is lost in the rewrite.
    EXPECT_EQ(written.find("extra"), std::string::npos) << written;
    // Nothing else to keep: the one-line file of today.
    EXPECT_EQ(kept_router_tables("router_url = \"u\"\nplain_icons = true\n"), "");
    // Text that does not parse yields no tables and no error, so the caller can pass the result on
    // without a check.
    EXPECT_EQ(kept_router_tables("not toml ["), "");
}

TEST(ConfigStep, FollowsTheFlagsAndTheFile) {
    using enum ConfigStep;
    // The eight rows are all combinations of the three flags. Without `daemon` a file is read only
    // if it is present and `configure` is off; otherwise the wizard runs. With `daemon` the wizard
    // never runs: a missing file is refused first, even if `configure` is set, and a present file
    // with `configure` gets the other refusal.
    const struct {
        bool present, daemon, configure;
        ConfigStep step;
    } rows[] = {
        {true, false, false, read_file},          {false, false, false, run_wizard},
        {true, false, true, run_wizard},          {false, false, true, run_wizard},
        {true, true, false, read_file},           {false, true, false, refuse_missing_file},
        {false, true, true, refuse_missing_file}, {true, true, true, refuse_wizard_in_daemon},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(config_step(r.present, r.daemon, r.configure), r.step) << r.present << r.daemon << r.configure;
    }
}

}  // namespace
}  // namespace ostrel
