#include "core/config_text.hpp"

#include <cstdio>
#include <sstream>
#include <toml++/toml.h>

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

std::string config_file_text(std::string_view router_url) {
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
    return text;
}

namespace {

std::string describe_value(const toml::node& node) {
    std::ostringstream found;
    switch (node.type()) {
    case toml::node_type::integer: found << "integer `" << *node.value<std::int64_t>() << '`'; break;
    case toml::node_type::floating_point: found << "floating point `" << *node.value<double>() << '`'; break;
    case toml::node_type::boolean: found << "boolean `" << (*node.value<bool>() ? "true" : "false") << '`'; break;
    case toml::node_type::array: found << "sequence"; break;
    case toml::node_type::table: found << "map"; break;
    default: found << "datetime"; break;
    }
    return found.str();
}

}  // namespace

std::variant<std::string, ConfigTextError> parse_config_text(std::string_view toml_text) {
    toml::table root;
    try {
        root = toml::parse(toml_text);
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        std::ostringstream description;
        description << error.description() << " at line " << where.line << " column " << where.column;
        return ConfigTextError{description.str()};
    }
    const toml::node* value = root.get("router_url");
    if (!value) return ConfigTextError{"missing field `router_url`"};
    if (const auto* text = value->as_string()) return text->get();
    return ConfigTextError{"invalid type: " + describe_value(*value) + ", expected a string"};
}

}  // namespace ostrel
