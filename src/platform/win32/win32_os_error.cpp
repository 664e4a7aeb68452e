/*
 * Turns a Win32 error code into an Error, handing os_error_text the code, the system's message for
 * it as UTF-8 (empty for code 0 or when none is found) and the caller's words.
 */
#include <windows.h>

#include <string>

#include "core/os_error_text.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"

namespace ostrel::platform {

Error os_error(unsigned long code, std::string_view what_failed) {
    std::string message;
    if (code != 0) {
        wchar_t* buffer = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a new buffer's address through
        // this argument, hence the cast of &buffer and the LocalFree.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length > 0 && buffer) {
            message = utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
            LocalFree(buffer);
        }
    }
    return Error{os_error_text(code, message, what_failed)};
}

Error last_os_error(std::string_view what_failed) { return os_error(GetLastError(), what_failed); }

}  // namespace ostrel::platform
