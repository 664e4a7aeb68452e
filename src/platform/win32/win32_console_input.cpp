// One line of standard input. A console gives UTF-16 (ReadConsoleW), whatever
// its code page; a pipe or file gives bytes that must be UTF-8. Neither path
// takes anything past the line end from the stream.
#include <windows.h>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

Result<std::string> read_console_line(HANDLE console) {
    std::u16string wide;
    // In line-input mode one call returns at most one line; a line longer
    // than the buffer arrives over several calls.
    wchar_t buffer[512];
    for (;;) {
        DWORD count = 0;
        if (!ReadConsoleW(console, buffer, static_cast<DWORD>(std::size(buffer)), &count, nullptr)) {
            return last_os_error();
        }
        if (count == 0) break;
        wide.append(reinterpret_cast<const char16_t*>(buffer), count);
        if (wide.back() == u'\n') break;
    }
    // Ctrl+Z at the start of a line is how a console user ends the input.
    if (!wide.empty() && wide.front() == u'\x1a') return std::string();
    return utf8_from_utf16(wide);
}

Result<std::string> read_byte_line(HANDLE handle) {
    std::string line;
    for (;;) {
        char c = 0;
        DWORD count = 0;
        if (!ReadFile(handle, &c, 1, &count, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;  // the writer is gone
            return os_error(code);
        }
        if (count == 0) break;
        line += c;
        if (c == '\n') break;
    }
    if (!is_valid_utf8(line)) return Error{"stream did not contain valid UTF-8"};
    return line;
}

}  // namespace

Result<std::string> read_stdin_line() {
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE) return last_os_error();
    if (handle == nullptr) return std::string();  // no input attached: it reads as ended
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) return read_console_line(handle);
    return read_byte_line(handle);
}

}  // namespace ostrel::platform
