#include "core/windows_path.hpp"

namespace ostrel {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of `count` components from `pos` on, each with the separator that
// closes it; the end of the path when it ends first.
std::size_t after_components(std::string_view path, std::size_t pos, int count, bool slash_too) {
    for (int i = 0; i < count && pos < path.size(); ++i) {
        while (pos < path.size() && !(path[pos] == '\\' || (slash_too && path[pos] == '/'))) ++pos;
        if (pos < path.size()) ++pos;  // the separator
    }
    return pos;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::size_t windows_path_root_length(std::string_view path) {
    // The long-path and device forms take no '/' for '\' and no "." or ".." steps.
    if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
        const std::string_view rest = path.substr(4);
        if (starts_with_nocase(rest, "UNC\\")) return after_components(path, 8, 2, false);
        return after_components(path, 4, 1, false);
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        return after_components(path, 2, 2, true);
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    }
    return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

}  // namespace ostrel
