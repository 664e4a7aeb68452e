#include "core/shown_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"
#include "core/url.hpp"

namespace ostrel {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text.front())) return false;
    for (const char c : text) {
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The schemes whose authority a URL parser finds whatever slashes follow the
// colon: the special ones, but for file, whose host can hold no credentials.
bool finds_authority_after_any_slashes(std::string_view scheme) {
    const std::string lower = ascii_lowercase(scheme);
    return lower != "file" && is_special_scheme(lower);
}

// Where the authority of `address` begins.
std::size_t authority_start(std::string_view address) {
    std::size_t begin = 0;
    // A URL parser skips leading controls and blanks.
    while (begin < address.size() && static_cast<unsigned char>(address[begin]) <= 0x20) ++begin;
    const std::size_t colon = address.find(':', begin);
    if (colon == std::string_view::npos) return begin;
    const std::string_view scheme = address.substr(begin, colon - begin);
    if (!is_scheme(scheme)) return begin;
    std::size_t after = colon + 1;
    if (finds_authority_after_any_slashes(scheme)) {
        while (after < address.size() && (address[after] == '/' || address[after] == '\\')) ++after;
        return after;
    }
    if (address.substr(after).starts_with("//")) return after + 2;
    // "admin:s3cret@host": a user name that reads like a scheme.
    return begin;
}

}  // namespace

std::string mask_password(std::string_view address) {
    // No "@", no user information: the common case, on every backend of every poll.
    if (address.find('@') == std::string_view::npos) return std::string(address);
    const std::size_t start = authority_start(address);
    std::size_t end = address.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = address.size();
    // The user information runs up to the authority's last "@" (a parser
    // takes an earlier "@" as part of the password).
    const std::size_t at = address.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    const std::string_view user_info = address.substr(start, at);
    const std::size_t colon = user_info.find(':');
    if (colon == std::string_view::npos || colon + 1 == user_info.size()) return std::string(address);
    std::string shown(address.substr(0, start + colon + 1));
    shown += "***";
    shown.append(address.substr(start + at));
    return shown;
}

std::string with_control_pictures(std::string_view utf8) {
    const std::string valid = is_valid_utf8(utf8) ? std::string(utf8) : utf8_lossy(utf8);
    std::string shown;
    shown.reserve(valid.size());
    std::size_t pos = 0;
    while (pos < valid.size()) {
        const std::size_t from = pos;
        const char32_t c = next_code_point(valid, pos);
        if (c == U'\n' || c == U'\t') {
            shown += static_cast<char>(c);
        } else if (c < 0x20) {
            append_utf8(shown, 0x2400 + c);
        } else if (c == 0x7F) {
            append_utf8(shown, 0x2421);
        } else if (c >= 0x80 && c <= 0x9F) {
            append_utf8(shown, 0xFFFD);
        } else {
            shown.append(valid, from, pos - from);
        }
    }
    return shown;
}

bool plain_text(std::string_view text) {
    // Printable ASCII, what addresses are, eight bytes at a time: no byte
    // below 0x20 and none from 0x7F up.
    std::size_t i = 0;
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    for (; text.size() - i >= 8; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, 8);
        // A byte from 0x80 up has its top bit; one below 0x20 gets it by the
        // subtraction, 0x7F by the addition (carries and borrows start only
        // at a byte that is flagged itself).
        if (((w | (w - ones * 0x20) | (w + ones)) & highs) != 0) break;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F) break;
    }
    if (i == text.size()) return true;
    for (i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    }
    return is_valid_utf8(text);
}

std::string one_line(std::string_view text) {
    if (plain_text(text)) return std::string(text);
    const std::string shown = with_control_pictures(text);
    std::string line;
    line.reserve(shown.size());
    for (const char c : shown) {
        if (c == '\n') {
            append_utf8(line, 0x240A);
        } else if (c == '\t') {
            append_utf8(line, 0x2409);
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace ostrel
