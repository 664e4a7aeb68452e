#include <windows.h>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

// Nothing to set: a broken pipe already comes back from WriteFile as an error.
void prepare_process() {}

std::optional<Error> write_console(Stream stream, std::string_view utf8) {
    HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE) return last_os_error();
    if (handle == nullptr) return std::nullopt;  // no stream attached: nothing to write to
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 correctly whatever its code page.
        const std::u16string wide = utf16_from_utf8(utf8);
        const wchar_t* data = reinterpret_cast<const wchar_t*>(wide.data());
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
            if (!WriteConsoleW(handle, data, chunk, &written, nullptr)) return last_os_error();
            data += written;
            left -= written;
        }
        return std::nullopt;
    }
    // A pipe or a file gets the UTF-8 bytes.
    while (!utf8.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(utf8.size() < (1u << 20) ? utf8.size() : (1u << 20));
        if (!WriteFile(handle, utf8.data(), chunk, &written, nullptr)) return last_os_error();
        utf8.remove_prefix(written);
    }
    return std::nullopt;
}

}  // namespace ostrel::platform
