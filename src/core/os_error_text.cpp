/*
 * Builds the text for a failed system call: code 5 with the message "Denied\r\n" gives "Denied (os
 * error 5)", as trimming removes the line end before the code follows.
 */
#include "core/os_error_text.hpp"

#include "core/text.hpp"

namespace ostrel {

std::string os_error_text(unsigned long code, std::string_view system_message, std::string_view what_failed) {
    if (code == 0) {
        const std::string_view what = what_failed.empty() ? std::string_view("the operation failed") : what_failed;
        return std::string(what) + " (no error code from the system)";
    }
    std::string message(trim_whitespace(system_message));
    if (message.empty()) message = "Unknown error";
    return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace ostrel
