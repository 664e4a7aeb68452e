// Standard output and error on Windows: a console gets UTF-16 with control
// characters as their pictures, a pipe or a file the UTF-8 bytes, and a stream
// without a console (left by begin_daemon_output, or never given one) the log file.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <atomic>

#include "core/log_file.hpp"
#include "core/shown_text.hpp"
#include "core/text.hpp"
#include "platform/detail/console_stream.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileOwner = std::unique_ptr<void, HandleCloser>;

// What begin_daemon_output changed, read by the writer's thread.
struct ConsoleState {
    std::array<std::atomic<bool>, 2> to_log{};
    bool log_at_line_start = true;  // the writer's thread only
};

ConsoleState& console_state() {
    static ConsoleState state;
    return state;
}

std::size_t index(Stream stream) { return stream == Stream::out ? 0 : 1; }

HANDLE std_handle(Stream stream) { return GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

std::wstring wide(std::string_view utf8) {
    const std::u16string text = utf16_from_utf8(utf8);
    return std::wstring(text.begin(), text.end());
}

Result<> write_to_console(HANDLE console, std::string_view utf8) {
    // A console shows UTF-16 correctly whatever its code page.
    const std::u16string text = utf16_from_utf8(utf8);
    const wchar_t* data = reinterpret_cast<const wchar_t*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
        if (!WriteConsoleW(console, data, chunk, &written, nullptr)) return last_os_error();
        data += written;
        left -= written;
    }
    return {};
}

Result<> write_to_file(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() < (1u << 20) ? bytes.size() : (1u << 20));
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_os_error();
        bytes.remove_prefix(written);
    }
    return {};
}

std::optional<std::string> local_app_data_folder() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    std::optional<std::string> folder;
    if (SUCCEEDED(hr) && path != nullptr) folder = utf8_from_utf16(reinterpret_cast<const char16_t*>(path));
    CoTaskMemFree(path);
    return folder;
}

FileOwner open_log(const std::wstring& path) {
    // Shared for reading, writing and renaming: an editor or viewer that has
    // the file open never stops the program from appending or rotating.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return FileOwner(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

// Appends the text to the log file, opened for each text so that a file
// renamed or deleted meanwhile is simply begun again. A log that cannot be
// written (no folder, a full disk) loses the text and nothing else.
void append_to_log(std::string_view utf8) {
    const std::optional<std::string> path = log_file_path();
    if (!path || utf8.empty()) return;
    ConsoleState& state = console_state();
    const std::string text = log_file_text(utf8, local_time_now(), state.log_at_line_start);
    (void)create_directories(path->substr(0, path->rfind('\\')));
    const std::wstring file_path = wide(*path);
    FileOwner file = open_log(file_path);
    if (!file) return;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && log_needs_rotation(static_cast<std::uint64_t>(size.QuadPart), text.size())) {
        file.reset();
        (void)MoveFileExW(file_path.c_str(), (file_path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
        file = open_log(file_path);
        if (!file) return;
    }
    if (write_to_file(file.get(), text).ok()) state.log_at_line_start = utf8.back() == '\n';
}

}  // namespace

// Nothing to set: a broken pipe already comes back from WriteFile as an error.
void prepare_process() {}

Result<> write_stream(Stream stream, std::string_view utf8) {
    if (console_state().to_log[index(stream)].load()) {
        append_to_log(utf8);
        return {};
    }
    HANDLE handle = std_handle(stream);
    if (handle == INVALID_HANDLE_VALUE) return last_os_error();
    if (handle == nullptr) {
        // No console and no stream was ever attached (a start without a console).
        append_to_log(utf8);
        return {};
    }
    DWORD mode = 0;
    // A console acts on control characters (in virtual-terminal mode, as in
    // Windows Terminal, on whole escape sequences): it gets their pictures.
    if (GetConsoleMode(handle, &mode)) return write_to_console(handle, with_control_pictures(utf8));
    return write_to_file(handle, utf8);
}

// A logon task starts the program in a console of its own, whose window
// would stay on the desktop all day (and closing it would end the tray).
// Leaving it with FreeConsole closes the window, and with Windows Terminal
// as the default terminal its tab, on Windows 10 and 11 alike; the window
// shows for a moment at logon. The manifest's consoleAllocationPolicy
// "detached" would avoid even that moment, but only from Windows 11 24H2 on,
// and every interactive start would then need AllocConsoleWithOptions to get
// its console back: two paths where one holds everywhere.
bool console_is_its_own() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

void begin_daemon_output() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;  // a shell shares it, or there is none
    // Whatever is queued still goes to the window before it closes.
    (void)flush_console(std::chrono::steady_clock::now() + std::chrono::seconds(3));
    std::array<bool, 2> was_console{};
    for (const Stream stream : {Stream::out, Stream::err}) {
        DWORD mode = 0;
        // A stream redirected to a pipe or a file keeps going there.
        was_console[index(stream)] = GetConsoleMode(std_handle(stream), &mode) != 0;
    }
    if (!FreeConsole()) return;
    for (const Stream stream : {Stream::out, Stream::err}) {
        if (was_console[index(stream)]) console_state().to_log[index(stream)].store(true);
    }
}

LocalTime local_time_now() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::optional<std::string> log_file_path() {
    const std::optional<std::string> folder = local_app_data_folder();
    if (!folder) return std::nullopt;
    return *folder + "\\ostrel-tray\\ostrel-tray.log";
}

}  // namespace ostrel::platform
