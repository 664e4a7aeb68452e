/*
 * Checks text on its way out of the program and back: command lines quoted for the C runtime, a
 * PowerShell script that starts schtasks elevated, its encoded form, exit codes and tool output.
 * Quoting is judged by taking the result apart again: split_like_crt undoes join_command_line,
 * tokenize undoes the literals in the script, and decode_command undoes encode_command. The
 * awkward texts of hostile_args run through these round trips, so a text added there reaches
 * several tests. Fixed tables beside them pin the exact spelling, which a round trip alone would
 * leave open.
 */
#include "core/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace ostrel {
namespace {

// The C runtime's splitting of a command line (without the program name),
// written out independently of the quoting under test.
std::vector<std::string> split_like_crt(std::string_view line) {
    // Each pass of the outer loop yields one argument, and the inner loop runs up to an unquoted
    // blank. Backslashes matter only in front of a quote, so a whole run is measured before
    // anything is written. In `"a b\\" c` the two backslashes give one, the quote after them
    // closes the quoted part, and the results are `a b\` and `c`.
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks at the end of the line start no argument; without this exit they would add an
        // empty one.
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '\\') {
                std::size_t end = i;
                while (end < line.size() && line[end] == '\\') ++end;
                const std::size_t count = end - i;
                if (end < line.size() && line[end] == '"') {
                    arg.append(count / 2, '\\');
                    // An odd run escapes the quote: three backslashes and a quote give one
                    // backslash and a quote. After an even run the quote stays unread, and the
                    // next pass takes it as a delimiter.
                    if (count % 2 == 1) {
                        arg += '"';
                        ++end;
                    }
                } else {
                    arg.append(count, '\\');
                }
                i = end;
            } else if (c == '"') {
                // Two quotes in a row inside a quoted part give one quote, and the part stays
                // open.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else {
                arg += c;
                ++i;
            }
        }
        // Pushed even when empty, since `""` is an argument of its own.
        args.push_back(arg);
    }
    return args;
}

struct QuoteCase {
    std::string arg;
    std::string quoted;
};

// A blank, a tab or an empty text calls for quotes around it; a line break or an inner quote alone
// does not. Backslashes double only before a quote, the closing one included: in `a\\"b` the two
// become four, and a fifth escapes the quote.
TEST(QuoteArgument, FollowsTheCRuntimeRule) {
    const std::vector<QuoteCase> cases = {
        {"", R"("")"},
        {"plain", "plain"},
        {"/create", "/create"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(C:\dir\file.exe)", R"(C:\dir\file.exe)"},
        {R"(C:\dir\)", R"(C:\dir\)"},                         // unquoted: a trailing backslash stays single
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},  // ...but is doubled before the closing quote
        {R"(C:\Program Files\\)", R"("C:\Program Files\\\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a"b)", R"(a\"b)"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(\\server\share)", R"(\\server\share)"},
        {R"(")", R"(\")"},
        {R"("C:\Program Files\Ostrel\ostrel-tray.exe" --daemon)",
         R"("\"C:\Program Files\Ostrel\ostrel-tray.exe\" --daemon")"},
        {"line\nbreak", "line\nbreak"},
        {"\u00dcn\u00efc\u00f6d\u00e9 \u2019", "\"\u00dcn\u00efc\u00f6d\u00e9 \u2019\""},
    };
    for (const QuoteCase& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
}

// Shared by the join, script and encoding tests. The list is static so that the returned reference
// outlives the call.
const std::vector<std::string>& hostile_args() {
    static const std::vector<std::string> args = {
        "",       " ",       "\t",     "\\",         "\\\\",        "\"",           "\\\"",
        "\"\"",   "a\\",     "a b\\",  "a b\\\\",    "\\\\\"x\\\\", "a\"\"b c",     "\" \"",
        "$env:X", "`n `$",   "it's",   "\u2018q\u2019 \u201a\u201b", "C:\\Program Files\\x y\\",
        "--daemon", "\"C:\\A B\\ostrel-tray.exe\" --daemon",
    };
    return args;
}

TEST(JoinCommandLine, SplitsBackIntoTheSameArguments) {
    const std::vector<std::string>& args = hostile_args();
    const std::string line = join_command_line(args);
    EXPECT_EQ(split_like_crt(line), args) << line;
#ifdef _WIN32
    // The system's own parser agrees.
    int count = 0;
    // The parser reads the first word by the simpler rules for a program name, so a dummy name
    // goes first and the loop below starts at 1.
    const std::u16string wide = utf16_from_utf8("program " + line);
    wchar_t** parsed = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(wide.c_str()), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::string> system;
    for (int i = 1; i < count; ++i) system.push_back(utf8_from_utf16(reinterpret_cast<const char16_t*>(parsed[i])));
    // The pointer array and its strings are one block, freed only after the copies above are made.
    LocalFree(parsed);
    EXPECT_EQ(system, args);
#endif
}

TEST(JoinCommandLine, SeparatesByOneBlankAndKeepsEmptyArguments) {
    EXPECT_EQ(join_command_line(std::vector<std::string>{}), "");
    EXPECT_EQ(join_command_line(std::vector<std::string>{"a", "", "b c"}), R"(a "" "b c")");
}

// The list carries the path bare, blank included; only join_command_line adds quotes. Quotes put
// into the list itself would be escaped as part of the argument.
TEST(SchtasksArgs, ListTheActionsArguments) {
    const std::string definition = R"(C:\Users\Jo Doe\AppData\Local\Temp\ostrel-tray-task-1-2.xml)";
    EXPECT_EQ(schtasks_create_args("Ostrel Tray", definition),
              (std::vector<std::string>{"/create", "/tn", "Ostrel Tray", "/xml", definition, "/f"}));
    EXPECT_EQ(join_command_line(schtasks_create_args("Ostrel Tray", definition)),
              R"(/create /tn "Ostrel Tray" /xml "C:\Users\Jo Doe\AppData\Local\Temp\ostrel-tray-task-1-2.xml" /f)");
    EXPECT_EQ(schtasks_run_args("Ostrel Tray"), (std::vector<std::string>{"/run", "/tn", "Ostrel Tray"}));
    EXPECT_EQ(schtasks_delete_args("Ostrel Tray"), (std::vector<std::string>{"/delete", "/tn", "Ostrel Tray", "/f"}));
}

// PowerShell takes U+2018 to U+201B for single quotes as well, so one left undoubled would end the
// literal early. Nothing else is special between single quotes, which is why `$` and the backtick
// pass unchanged.
TEST(PowershellLiteral, DoublesEverySingleQuoteCharacter) {
    const std::vector<QuoteCase> cases = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it''s'"},
        {"'", "''''"},
        {"\u2018a\u2019b\u201ac\u201b", "'\u2018\u2018a\u2019\u2019b\u201a\u201ac\u201b\u201b'"},
        {"$env:PATH `n \"x\" $(calc) @()", "'$env:PATH `n \"x\" $(calc) @()'"},
        {"\u201c\u201d \u00fc", "'\u201c\u201d \u00fc'"},  // double typographic quotes are not special here
    };
    for (const QuoteCase& c : cases) EXPECT_EQ(powershell_literal(c.arg), c.quoted) << c.arg;
}

bool is_single_quote(char32_t c) { return c == U'\'' || (c >= U'\u2018' && c <= U'\u201B'); }

// Splits a script as PowerShell's tokenizer reads single-quoted strings: the
// code outside them (each literal replaced by a marker) and their values.
struct Tokens {
    std::string code;
    std::vector<std::string> literals;
};

Tokens tokenize(std::string_view script) {
    Tokens tokens;
    std::size_t pos = 0;
    while (pos < script.size()) {
        const std::size_t start = pos;
        if (!is_single_quote(next_code_point(script, pos))) {
            tokens.code.append(script.substr(start, pos - start));
            continue;
        }
        std::string value;
        bool closed = false;
        while (pos < script.size()) {
            const std::size_t at = pos;
            const char32_t c = next_code_point(script, pos);
            if (is_single_quote(c)) {
                // Looks ahead on a copy, so `pos` stays put when the next character is no quote
                // and the literal ends here. In `'it''s'` the quote after `it` finds a partner and
                // reading goes on; the last one finds none and closes.
                std::size_t peek = pos;
                if (pos < script.size() && is_single_quote(next_code_point(script, peek))) {
                    value.append(script.substr(pos, peek - pos));  // a doubled quote stands for one
                    pos = peek;
                    continue;
                }
                closed = true;
                break;
            }
            value.append(script.substr(at, pos - at));
        }
        EXPECT_TRUE(closed) << script;
        tokens.code += "<literal>";
        tokens.literals.push_back(value);
    }
    return tokens;
}

TEST(ElevatedRunScript, KeepsEveryVariableTextInsideALiteral) {
    const Tokens benign = tokenize(elevated_run_script(R"(C:\Windows\system32\schtasks.exe)", "/create"));
    ASSERT_EQ(benign.literals.size(), 3u);
    EXPECT_NE(benign.code.find("Start-Process -FilePath $schtasks -ArgumentList $arguments -Verb RunAs -Wait -PassThru"),
              std::string::npos);
    EXPECT_NE(benign.code.find("exit $p.ExitCode"), std::string::npos);

    // A text that broke out of its literal would leave characters in `code` or change the list of
    // literals, so both are compared in full.
    for (const std::string& text : hostile_args()) {
        const std::string schtasks = "C:\\" + text + "\\schtasks.exe";
        // The text is quoted twice, for the command line and then for PowerShell. tokenize undoes
        // only the outer layer, hence the comparison with the joined line.
        const std::string arguments = join_command_line(schtasks_create_args("Ostrel Tray", "C:\\" + text));
        const Tokens hostile = tokenize(elevated_run_script(schtasks, arguments));
        EXPECT_EQ(hostile.code, benign.code) << text;
        EXPECT_EQ(hostile.literals, (std::vector<std::string>{"Stop", schtasks, arguments})) << text;
    }
}

TEST(EncodedCommand, IsBase64OfUtf16le) {
    // In UTF-16LE `a` is the bytes 61 00, and two bytes fill three base64 digits and one `=`.
    EXPECT_EQ(encode_command(""), "");
    EXPECT_EQ(encode_command("a"), "YQA=");
    EXPECT_EQ(encode_command("dir"), "ZABpAHIA");
    EXPECT_EQ(encode_command("\u00fc"), "/AA=");
    EXPECT_EQ(encode_command("\U0001F7E2"), "Pdji3w==");  // a surrogate pair, low unit first per unit
}

TEST(EncodedCommand, RoundTrips) {
    for (const std::string& text : hostile_args()) {
        const std::string script = elevated_run_script(text, text + "\U0001F534\n");
        EXPECT_EQ(decode_command(encode_command(script)), script) << text;
    }
    // One to four characters make 2, 4, 6 and 8 bytes, which covers one, two and no padding signs.
    for (const std::string text : {"a", "ab", "abc", "abcd"}) EXPECT_EQ(decode_command(encode_command(text)), text);
}

// `YQ==` is sound base64 but holds a single byte, half a UTF-16 unit. The others have a length
// that is no multiple of four, a character outside the alphabet, or `=` anywhere but at the end.
TEST(EncodedCommand, RefusesWhatIsNotBase64OfWholeUnits) {
    for (const std::string bad : {"abc", "YQ==", "Y!A=", "YQA", "=QA=", "YQ=A"}) {
        EXPECT_EQ(decode_command(bad), std::nullopt) << bad;
    }
}

TEST(ExitStatusText, DecimalUnlessTheTopBitIsSet) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "exit code: 0"},
        {1, "exit code: 1"},
        {1223, "exit code: 1223"},
        {0x7FFFFFFF, "exit code: 2147483647"},
        {0x80000000, "exit code: 0x80000000"},
        {0xC0000005, "exit code: 0xc0000005"},
        {0xFFFFFFFF, "exit code: 0xffffffff"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(exit_status_text(code), text);
}

// Stands in for code page 850: 0x82 e-acute, 0x9D O-slash, 0xB5 A-acute; anything else unmapped.
std::optional<std::string> fake_cp850(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        switch (static_cast<unsigned char>(c)) {
        case 0x82: out += "\u00e9"; break;
        case 0x9D: out += "\u00d8"; break;
        case 0xB5: out += "\u00c1"; break;
        default:
            // One unmapped byte fails the whole text, which lets the table below reach the case of
            // a decoder that gives up.
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
            out += c;
        }
    }
    return out;
}

// The order is UTF-8 first, then the decoder, then U+FFFD for the bad byte. The last step is
// reached both without a decoder and when the decoder returns nothing.
TEST(ToolOutputText, Utf8StaysElseTheOemCodePageDecodes) {
    const OemDecoder none = nullptr;
    const struct {
        std::string_view bytes;
        OemDecoder oem;
        std::string_view text;
    } cases[] = {
        {"", fake_cp850, ""},
        {"SUCCESS: created.\r\n", fake_cp850, "SUCCESS: created.\r\n"},
        {"Gepr\u00fcft \u2713", fake_cp850, "Gepr\u00fcft \u2713"},  // valid UTF-8 is never re-read
        {"Erstellt: \x82 \x9D \xB5\r\n", fake_cp850, "Erstellt: \u00e9 \u00d8 \u00c1\r\n"},
        {"no decoder \x82", none, "no decoder \uFFFD"},
        {"decoder fails \xFF", fake_cp850, "decoder fails \uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_output_text(c.bytes, c.oem), c.text) << c.bytes;
}

}  // namespace
}  // namespace ostrel
