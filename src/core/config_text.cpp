#include "core/config_text.hpp"

#include <toml++/toml.h>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/text.hpp"

namespace ostrel {

std::string normalize_url(std::string_view typed) {
    std::string url(trim_whitespace(typed));
    if (!url.starts_with("http://") && !url.starts_with("https://")) url.insert(0, "http://");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

ConfigStep config_step(bool file_present, bool daemon, bool configure) {
    if (file_present && !configure) return ConfigStep::read_file;
    if (daemon) return file_present ? ConfigStep::refuse_wizard_in_daemon : ConfigStep::refuse_missing_file;
    return ConfigStep::run_wizard;
}

namespace {

// A TOML basic string: the text quoted, with the escapes that it needs.
void append_basic_string(std::string& text, std::string_view value) {
    text += '"';
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        case '\b': text += "\\b"; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\f': text += "\\f"; break;
        case '\r': text += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", c);
                text += escape;
            } else {
                text += ch;  // UTF-8 passes through as it stands
            }
        }
    }
    text += '"';
}

}  // namespace

std::string config_file_text(std::string_view router_url, std::optional<bool> notifications,
                             std::optional<bool> plain_icons, std::string_view rest) {
    std::string text = "router_url = ";
    append_basic_string(text, router_url);
    text += "\n";
    if (notifications) text += *notifications ? "notifications = true\n" : "notifications = false\n";
    if (plain_icons) text += *plain_icons ? "plain_icons = true\n" : "plain_icons = false\n";
    text += rest;
    return text;
}

namespace {

// toml++ 3.3 runs into __builtin_unreachable when it asks whether one of
// these characters is white space (none is), which it does outside strings
// and while reading on after an error.
bool trips_toml_whitespace_check(char32_t c) {
    return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

// The text with each such character replaced by one of the same UTF-8 length
// that the library classifies safely, so lines, columns and the verdict stay
// the same. Invalid UTF-8 is left as it is, for the library to refuse.
std::string without_whitespace_check_trips(std::string_view text) {
    std::string safe(text);
    for (std::size_t i = 0; i + 1 < safe.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(safe[i]);
        const auto b1 = static_cast<unsigned char>(safe[i + 1]);
        if ((b1 & 0xC0) != 0x80) continue;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (trips_toml_whitespace_check(char32_t((b0 & 0x1F) << 6 | (b1 & 0x3F)))) safe.replace(i, 2, "\u0500");
            ++i;
        } else if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < safe.size() &&
                   (static_cast<unsigned char>(safe[i + 2]) & 0xC0) == 0x80) {
            const auto c =
                char32_t((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (static_cast<unsigned char>(safe[i + 2]) & 0x3F));
            if (trips_toml_whitespace_check(c)) safe.replace(i, 3, "\u4E00");
            i += 2;
        }
    }
    return safe;
}

// The library's message names the character at the error; put back the one
// that the replacement above hid (lines count from 1, columns in characters).
std::string with_original_character(std::string description, std::string_view text, std::size_t line,
                                    std::size_t column) {
    std::size_t pos = 0;
    for (std::size_t l = 1; l < line && pos != std::string_view::npos; ++l) {
        pos = text.find('\n', pos);
        if (pos != std::string_view::npos) ++pos;
    }
    for (std::size_t c = 1; c < column && pos < text.size(); ++c) next_code_point(text, pos);
    if (pos >= text.size()) return description;
    const std::size_t start = pos;
    const char32_t original = next_code_point(text, pos);
    if (!trips_toml_whitespace_check(original)) return description;
    const std::string shown = pos - start == 2 ? "'\u0500'" : "'\u4E00'";
    if (const auto at = description.find(shown); at != std::string::npos) {
        description.replace(at, shown.size(), "'" + std::string(text.substr(start, pos - start)) + "'");
    }
    return description;
}

// ---- Faults in plain words -------------------------------------------------

// Line `line` (from 1) of the text, without its line end; empty past the end.
std::string_view line_of(std::string_view text, std::size_t line) {
    std::size_t pos = 0;
    for (std::size_t l = 1; l < line; ++l) {
        pos = text.find('\n', pos);
        if (pos == std::string_view::npos) return {};
        ++pos;
    }
    std::string_view rest = text.substr(pos);
    rest = rest.substr(0, rest.find('\n'));
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    return rest;
}

// The byte where character column `column` (from 1) starts, or the line's size.
std::size_t byte_of_column(std::string_view line, std::size_t column) {
    return column > 0 ? first_code_points(line, column - 1).size() : 0;
}

std::size_t column_of_byte(std::string_view line, std::size_t byte) {
    std::size_t column = 1;
    for (std::size_t pos = 0; pos < byte && pos < line.size(); ++column) next_code_point(line, pos);
    return column;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::size_t skip_blanks(std::string_view line, std::size_t pos) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    return pos;
}

// A line that begins "key =" (a bare, quoted or dotted key): the key as written,
// where it starts, and where its value starts (npos when no "=" follows).
struct KeyLine {
    std::string_view key;
    std::size_t key_at = 0;
    std::size_t value_at = std::string_view::npos;
};

std::optional<KeyLine> key_line(std::string_view line) {
    const std::size_t start = skip_blanks(line, 0);
    std::size_t pos = start;
    for (;;) {
        if (pos < line.size() && (line[pos] == '"' || line[pos] == '\'')) {
            const std::size_t close = line.find(line[pos], pos + 1);
            if (close == std::string_view::npos) return std::nullopt;
            pos = close + 1;
        } else {
            const std::size_t bare = pos;
            while (pos < line.size() && is_bare_key_char(line[pos])) ++pos;
            if (pos == bare) return std::nullopt;
        }
        const std::size_t after = skip_blanks(line, pos);
        if (after < line.size() && line[after] == '.') {
            pos = skip_blanks(line, after + 1);
            continue;
        }
        KeyLine key{line.substr(start, pos - start), start};
        if (after < line.size() && line[after] == '=') key.value_at = skip_blanks(line, after + 1);
        return key;
    }
}

// Whether a table header stands before line `line`: its keys are not the root's.
bool below_a_table(std::string_view text, std::size_t line) {
    for (std::size_t l = 1; l < line; ++l) {
        const std::string_view before = line_of(text, l);
        const std::size_t first = skip_blanks(before, 0);
        if (first < before.size() && before[first] == '[') return true;
    }
    return false;
}

// What the key takes, after "expected ".
std::string expected_value(std::string_view key, bool root) {
    if (root && key == "router_url") {
        return "a quoted text for router_url, such as router_url = \"http://192.168.1.50:4000\"";
    }
    if (root && (key == "notifications" || key == "plain_icons")) return "true or false for " + std::string(key);
    return "a value for " + std::string(key) + ": a quoted text, true or false, or a number";
}

// The file's own text, as the message quotes it: at most 40 characters.
std::string found(std::string_view what) {
    if (what.empty()) return "nothing";
    std::string shown(first_code_points(what, 40));
    if (shown.size() < what.size()) shown += "\u2026";
    return "`" + shown + "`";
}

// The word that stands at `at`: up to a blank, a comma or a comment.
std::string_view word_at(std::string_view line, std::size_t at) {
    std::size_t end = std::min(at, line.size());
    while (end < line.size() && !is_blank(line[end]) && line[end] != ',' && line[end] != '#') ++end;
    return line.substr(std::min(at, line.size()), end - std::min(at, line.size()));
}

std::string_view trimmed(std::string_view line) {
    const std::size_t first = skip_blanks(line, 0);
    std::size_t last = line.size();
    while (last > first && is_blank(line[last - 1])) --last;
    return line.substr(first, last - first);
}

bool says(std::string_view description, std::string_view words) {
    return description.find(words) != std::string_view::npos;
}

// The library's fault at `line`, `column` told by what stands there in the
// file; the library's own words where the place says nothing more.
ConfigTextError explained(std::string_view text, std::size_t line, std::size_t column, std::string_view library) {
    const std::string_view here = line_of(text, line);
    const std::size_t at = byte_of_column(here, column);
    const std::size_t first = skip_blanks(here, 0);
    ConfigTextError error{line, column, std::string(library)};
    if (first < here.size() && here[first] == '[') {
        if (says(library, "cannot redefine")) {
            error.column = column_of_byte(here, first);
            error.description = "the table " + std::string(trimmed(here)) + " is given twice";
        } else {
            error.description =
                "expected a table name in square brackets, such as [name], found " + found(trimmed(here));
        }
        return error;
    }
    const std::optional<KeyLine> key = key_line(here);
    if (!key) {
        if (says(library, "key") || says(library, "root table")) {
            error.description =
                "expected a line such as name = value, a [table] or a # comment, found " + found(trimmed(here));
        }
        return error;
    }
    const std::string name(key->key);
    if (key->value_at == std::string_view::npos || at < key->value_at) {
        error.description = "expected = and a value after " + name + ", found " + found(trimmed(here.substr(at)));
        return error;
    }
    const std::string_view value = here.substr(key->value_at);
    const bool quoted = !value.empty() && (value[0] == '"' || value[0] == '\'');
    if (says(library, "cannot redefine")) {
        error.column = column_of_byte(here, key->key_at);
        error.description = name + " is given twice";
    } else if (says(library, "expected a comment or whitespace")) {
        error.description =
            "expected the end of the line after the value of " + name + ", found " + found(word_at(here, at));
    } else if (quoted && says(library, "escape sequence")) {
        const std::size_t escape =
            at > 0 && here[at - 1] == '\\' ? at - 1 : at;  // the library points at the letter after it
        error.column = column_of_byte(here, escape);
        error.description = "unknown escape " + found(here.substr(escape, 2)) + " in the quoted text for " + name +
                            ": write \\\\ for a backslash, or put the text in single quotes";
    } else if (quoted && (at >= here.size() || says(library, "end-of-file"))) {
        error.column = column_of_byte(here, key->value_at);
        error.description = "the quoted text for " + name + " is not closed: expected " + std::string(1, value[0]) +
                            " at its end, on the same line";
    } else {
        error.column = column_of_byte(here, key->value_at);
        error.description = "expected " + expected_value(name, !below_a_table(text, line)) + ", found " +
                            found(word_at(here, key->value_at));
    }
    return error;
}

// The file's own text of a value, as the messages quote it.
std::string found_value(std::string_view text, const toml::node& node) {
    const auto& where = node.source();
    const std::string_view here = line_of(text, where.begin.line);
    const std::size_t from = byte_of_column(here, where.begin.column);
    const std::size_t to = where.end.line == where.begin.line ? byte_of_column(here, where.end.column) : here.size();
    return found(trimmed(here.substr(from, to > from ? to - from : 0)));
}

// A value of the wrong type in a valid document, with the file's own text of it.
ConfigTextError wrong_type(std::string_view text, const toml::node& node, std::string_view key) {
    const auto& where = node.source().begin;
    return ConfigTextError{where.line, where.column,
                           "expected " + expected_value(key, true) + ", found " + found_value(text, node)};
}

std::variant<toml::table, ConfigTextError> parse_document(std::string_view toml_text) {
    try {
        // Only a text that the library accepts with those characters replaced
        // is read as it stands: in a valid document they stand in strings and
        // comments, where the library never classifies them.
        const std::string safe = without_whitespace_check_trips(toml_text);
        if (safe != toml_text) (void)toml::parse(safe);
        return toml::parse(toml_text);
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        const std::string library =
            with_original_character(std::string(error.description()), toml_text, where.line, where.column);
        return explained(toml_text, where.line, where.column, library);
    }
}

ConfigTextError at_node(const toml::node& node, std::string description) {
    return ConfigTextError{node.source().begin.line, node.source().begin.column, std::move(description)};
}

constexpr std::string_view left_out_words = "; this router is left out";

// The further routers: each usable table, and the fault of each other one.
void read_routers(std::string_view text, const toml::table& root, std::string_view router_url, ConfigText& config) {
    const toml::node* routers = root.get("routers");
    if (!routers) return;
    const toml::array* tables = routers->as_array();
    if (!tables) {
        config.left_out.push_back(
            at_node(*routers, "expected [[routers]] tables, each with a url, found " + found_value(text, *routers)));
        return;
    }
    // The addresses watched so far, with the line each stands on (0: the root's).
    std::vector<std::pair<std::string_view, std::size_t>> seen{{router_url, 0}};
    for (const toml::node& element : *tables) {
        const toml::table* table = element.as_table();
        if (!table) {
            config.left_out.push_back(at_node(element, "expected a [[routers]] table with a url, found " +
                                                           found_value(text, element) + std::string(left_out_words)));
            continue;
        }
        const toml::node* url = table->get("url");
        const toml::node* name = table->get("name");
        if (!url) {
            config.left_out.push_back(at_node(*table,
                                              "this [[routers]] table has no url: expected a line such as "
                                              "url = \"http://192.168.1.51:4000\" below it" +
                                                  std::string(left_out_words)));
        } else if (!url->as_string()) {
            config.left_out.push_back(at_node(*url,
                                              "expected a quoted text for url, such as url = "
                                              "\"http://192.168.1.51:4000\", found " +
                                                  found_value(text, *url) + std::string(left_out_words)));
        } else if (name && !name->as_string()) {
            config.left_out.push_back(at_node(*name,
                                              "expected a quoted text for name, such as name = \"staging\", "
                                              "found " +
                                                  found_value(text, *name) + std::string(left_out_words)));
        } else {
            const std::string& address = url->as_string()->get();
            const auto earlier =
                std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == address; });
            if (earlier != seen.end()) {
                config.left_out.push_back(at_node(
                    *url, found_value(text, *url) + " is watched already, " +
                              (earlier->second == 0 ? std::string("as router_url")
                                                    : "by the table on line " + std::to_string(earlier->second)) +
                              std::string(left_out_words)));
                continue;
            }
            seen.emplace_back(address, table->source().begin.line);
            config.routers.push_back(RouterEntry{address, name ? name->as_string()->get() : std::string()});
        }
    }
}

}  // namespace

std::variant<ConfigText, ConfigTextError> parse_config_text(std::string_view toml_text) {
    auto document = parse_document(toml_text);
    if (auto* error = std::get_if<ConfigTextError>(&document)) return std::move(*error);
    const toml::table& root = std::get<toml::table>(document);
    ConfigText config;
    const toml::node* url = root.get("router_url");
    if (!url) {
        return ConfigTextError{0, 0,
                               "router_url is missing: expected a line such as router_url = "
                               "\"http://192.168.1.50:4000\" above any [table]"};
    }
    const auto* url_text = url->as_string();
    if (!url_text) return wrong_type(toml_text, *url, "router_url");
    config.router_url = url_text->get();
    for (auto [key, value] :
         {std::pair{"notifications", &config.notifications}, {"plain_icons", &config.plain_icons}}) {
        const toml::node* node = root.get(key);
        if (!node) continue;
        const auto* flag = node->as_boolean();
        if (!flag) return wrong_type(toml_text, *node, key);
        *value = flag->get();
    }
    read_routers(toml_text, root, config.router_url, config);
    return config;
}

std::string router_left_out_line(std::string_view path, const ConfigTextError& error) {
    return "Router left out: " + config_error_text(path, error) + "\n";
}

std::string config_error_text(std::string_view path, const ConfigTextError& error) {
    std::string text(path);
    if (error.line > 0) {
        text.append(", line ").append(std::to_string(error.line));
        text.append(", column ").append(std::to_string(error.column));
    }
    return text.append(": ").append(error.description);
}

KeptKeys kept_keys(std::string_view toml_text) {
    const auto document = parse_document(toml_text);
    const auto* root = std::get_if<toml::table>(&document);
    if (!root) return {};
    const auto kept = [&](const char* key) -> std::optional<bool> {
        const toml::node* node = root->get(key);
        if (!node || !node->as_boolean()) return std::nullopt;
        return node->as_boolean()->get();
    };
    return {kept("notifications"), kept("plain_icons")};
}

std::string kept_router_tables(std::string_view toml_text) {
    const auto document = parse_document(toml_text);
    const auto* root = std::get_if<toml::table>(&document);
    if (!root) return {};
    const toml::node* routers = root->get("routers");
    if (!routers || !routers->is_array_of_tables()) return {};
    // Written here rather than by the library's formatter, which would bring
    // in the maths library for its column counts: each table's texts, truth
    // values and whole numbers, Unicode as it stands; nothing else is read.
    std::string text;
    for (const toml::node& element : *routers->as_array()) {
        text += "\n[[routers]]\n";
        for (const auto& [key, value] : *element.as_table()) {
            const bool bare = !key.str().empty() && std::all_of(key.str().begin(), key.str().end(), is_bare_key_char);
            std::string line;
            if (bare) {
                line.append(key.str());
            } else {
                append_basic_string(line, key.str());
            }
            line += " = ";
            if (const auto* string = value.as_string()) {
                append_basic_string(line, string->get());
            } else if (const auto* boolean = value.as_boolean()) {
                line += boolean->get() ? "true" : "false";
            } else if (const auto* integer = value.as_integer()) {
                line += std::to_string(integer->get());
            } else {
                continue;
            }
            text.append(line).append("\n");
        }
    }
    return text;
}

}  // namespace ostrel
