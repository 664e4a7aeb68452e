/*
 * Formats stamped log text and tests a file's size against the limit; the caller does the renaming
 * and writing.
 */
#include "core/log_file.hpp"

#include <cstdio>

#include "core/shown_text.hpp"

namespace ostrel {

bool log_needs_rotation(std::uint64_t size, std::uint64_t adding) {
    // Reaching the limit exactly still fits; one byte more rotates.
    return size > 0 && size + adding > log_file_limit;
}

std::string log_file_text(std::string_view text, const LocalTime& time, bool at_line_start) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    const std::string shown = with_control_pictures(text);
    std::string out;
    out.reserve(shown.size() + 20);
    for (const char c : shown) {
        if (at_line_start) out += stamp;
        out += c;
        // The stamp waits for the next character, so text ending in a newline leaves no bare stamp
        // behind it.
        at_line_start = c == '\n';
    }
    return out;
}

}  // namespace ostrel
