// The log file that takes the console's lines once there is no console (a
// logon start on Windows): one time stamp per line, and a size bound kept by
// renaming the full file to "<name>.1".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::uint64_t log_file_limit = 1024 * 1024;

// Whether a file of `size` bytes must be renamed to "<name>.1" before `adding`
// more bytes are appended, so that it never passes the limit. An empty file
// takes any text (a text longer than the limit starts a file of its own).
bool log_needs_rotation(std::uint64_t size, std::uint64_t adding);

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const LocalTime&) const = default;
};

// The text as the log file takes it: each line that starts in it begins with
// "YYYY-MM-DD HH:MM:SS ", and control characters show as their pictures.
// `at_line_start` tells whether the file's last text ended its line.
std::string log_file_text(std::string_view text, const LocalTime& time, bool at_line_start);

}  // namespace ostrel
