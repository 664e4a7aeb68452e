#include "core/config_text.hpp"

#include <array>
#include <cstdio>
#include <toml++/toml.h>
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

std::string config_file_text(std::string_view router_url, std::optional<bool> notifications,
                             std::optional<bool> plain_icons) {
    std::string text = "router_url = \"";
    for (const char ch : router_url) {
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
    text += "\"\n";
    if (notifications) text += *notifications ? "notifications = true\n" : "notifications = false\n";
    if (plain_icons) text += *plain_icons ? "plain_icons = true\n" : "plain_icons = false\n";
    return text;
}

namespace {

// A text as a message shows it: in double quotes, with quotes, backslashes
// and control characters escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[12];
                std::snprintf(escape, sizeof escape, "\\u{%x}", c);
                out += escape;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string describe_value(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "string " + quoted(node.as_string()->get());
    case toml::node_type::integer: return "integer `" + std::to_string(*node.value<std::int64_t>()) + "`";
    case toml::node_type::floating_point: {
        // The form a C++ stream gives by default: six significant digits.
        std::array<char, 32> buf{};
        std::snprintf(buf.data(), buf.size(), "%g", *node.value<double>());
        return "floating point `" + std::string(buf.data()) + "`";
    }
    case toml::node_type::boolean: return std::string("boolean `") + (*node.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: return "datetime";
    }
}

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
        } else if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < safe.size() && (static_cast<unsigned char>(safe[i + 2]) & 0xC0) == 0x80) {
            const auto c = char32_t((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (static_cast<unsigned char>(safe[i + 2]) & 0x3F));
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
        std::string description =
            with_original_character(std::string(error.description()), toml_text, where.line, where.column);
        description.append(" at line ").append(std::to_string(where.line));
        description.append(" column ").append(std::to_string(where.column));
        return ConfigTextError{std::move(description)};
    }
}

}  // namespace

std::variant<ConfigText, ConfigTextError> parse_config_text(std::string_view toml_text) {
    auto document = parse_document(toml_text);
    if (auto* error = std::get_if<ConfigTextError>(&document)) return std::move(*error);
    const toml::table& root = std::get<toml::table>(document);
    ConfigText config;
    const toml::node* url = root.get("router_url");
    if (!url) return ConfigTextError{"missing field `router_url`"};
    const auto* url_text = url->as_string();
    if (!url_text) return ConfigTextError{"invalid type: " + describe_value(*url) + ", expected a string"};
    config.router_url = url_text->get();
    for (auto [key, value] :
         {std::pair{"notifications", &config.notifications}, {"plain_icons", &config.plain_icons}}) {
        const toml::node* node = root.get(key);
        if (!node) continue;
        const auto* flag = node->as_boolean();
        if (!flag) return ConfigTextError{"invalid type: " + describe_value(*node) + ", expected a boolean"};
        *value = flag->get();
    }
    return config;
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

}  // namespace ostrel
