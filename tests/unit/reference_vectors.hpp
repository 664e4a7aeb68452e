// Reading the reference cases in tests/data: one flat JSON object of string members
// a line.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace ostrel::vectors {

// The string value of `key` in a flat JSON object of string members.
inline std::optional<std::string> json_string_member(std::string_view line, std::string_view key) {
    std::string quoted_key(1, '"');
    quoted_key.append(key).push_back('"');
    auto pos = line.find(quoted_key);
    if (pos == std::string_view::npos) return std::nullopt;
    pos = line.find('"', line.find(':', pos + quoted_key.size()));
    if (pos == std::string_view::npos) return std::nullopt;
    std::string out;
    const auto hex4 = [&](std::size_t at) {
        return static_cast<char32_t>(std::stoul(std::string(line.substr(at, 4)), nullptr, 16));
    };
    for (std::size_t i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = line.at(++i);
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            char32_t cp = hex4(i + 1);
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && line.substr(i + 1, 2) == "\\u") {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(i + 3) - 0xDC00);
                i += 6;
            }
            append_utf8(out, cp);
            break;
        }
        default: out += e;  // \" \\ \/
        }
    }
    return std::nullopt;
}

// The non-empty lines of a file in tests/data; empty when it
// cannot be opened.
inline std::vector<std::string> reference_lines(std::string_view file_name) {
    std::ifstream file(std::string(OSTREL_VECTORS_DIR "/").append(file_name), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace ostrel::vectors
