/*
 * Formats a user's SID and an access mask into one SDDL string, checking the SID first so that no
 * other text can add entries to the descriptor.
 */
#include "core/watch_claim_access.hpp"

#include <array>
#include <cstdio>

namespace ostrel {

namespace {

// S-<revision>-<authority>(-<subauthority>)*: digits parted by single dashes.
bool is_sid_string(std::string_view text) {
    if (!text.starts_with("S-1-")) return false;
    bool digit_before = false;
    for (const char c : text.substr(4)) {
        if (c >= '0' && c <= '9') {
            digit_before = true;
        } else if (c == '-' && digit_before) {
            digit_before = false;
        } else {
            return false;
        }
    }
    // False for "S-1-" and "S-1-5-", where a digit must still follow.
    return digit_before;
}

}  // namespace

std::optional<std::string> claim_object_sddl(std::string_view user_sid, std::uint32_t rights) {
    if (!is_sid_string(user_sid)) return std::nullopt;
    // The longest mask, "0xffffffff", takes 11 bytes with its terminator.
    std::array<char, 16> mask{};
    std::snprintf(mask.data(), mask.size(), "0x%x", static_cast<unsigned>(rights));
    return "D:(A;;" + std::string(mask.data()) + ";;;" + std::string(user_sid) + ")S:(ML;;NW;;;ME)";
}

}  // namespace ostrel
