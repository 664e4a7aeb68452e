#include <windows.h>

#include <string>

#include "core/text.hpp"
#include "platform/os_error.hpp"

namespace ostrel::platform {

Error os_error(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0 && buffer) {
        message = utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
        LocalFree(buffer);
        message = std::string(trim_whitespace(message));
    } else {
        message = "Unknown error";
    }
    return Error{message + " (os error " + std::to_string(code) + ")"};
}

Error last_os_error() { return os_error(GetLastError()); }

}  // namespace ostrel::platform
