// Child processes on Windows. A program is started by its full path only, and
// the logon task's tools are the system's own copies: a schtasks.exe planted
// beside the exe (a Downloads folder), in the current directory or on PATH is
// never run, least of all through the elevation prompt.
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "core/command_line.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

// Sole owner of a kernel handle, closed on destruction. Both nullptr and INVALID_HANDLE_VALUE
// count as empty, because CreateThread reports failure with the first and CreateFileW with the
// second.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    // Closes what is held before taking the new handle. Passing the handle already held would
    // close it and keep the dead value.
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// The handle list that limits what the child inherits to its three streams.
class AttributeList {
public:
    // The first call has no list to fill and only reports the size needed. The list keeps a
    // pointer to the handle array instead of a copy, so `inherited` must outlive this object.
    explicit AttributeList(std::span<HANDLE> inherited) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        initialised_ = true;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                      inherited.size_bytes(), nullptr, nullptr)) {
            list_ = list;
        }
    }
    ~AttributeList() {
        if (initialised_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    // nullptr when the system refused the list; the child then inherits every
    // inheritable handle, which changes nothing for its streams.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<char> storage_;
    // Kept apart from list_: when the update fails, list_ stays null but the initialised list must
    // still be deleted.
    bool initialised_ = false;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// wchar_t is 16 bits on Windows, so the units copy one to one, surrogate pairs included.
std::wstring wide(std::string_view utf8) {
    const std::u16string text = utf16_from_utf8(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view text) {
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// A path that was cut short returns the full buffer size as its length, so only a smaller length
// proves the path whole. The buffer doubles from 260 units; 532,480 is the last size tried, since
// the next, 1,064,960, exceeds the limit of 1,048,576.
std::optional<std::wstring> module_file_name() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (buffer.size() <= (1u << 20)) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return std::nullopt;
        if (length < size) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);  // cut short: long paths need more room
    }
    return std::nullopt;
}

// Calls `get(buffer, size)` that returns the length needed, like GetSystemDirectoryW.
template <typename Get>
std::optional<std::wstring> sized_string(Get get) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = get(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // On success the length leaves out the terminator, so it is below the buffer size; when
        // the buffer is too small it is the size required. A required 300 thus gives a buffer of
        // 301 and another attempt.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
    return std::nullopt;
}

// "C:\a.exe" and "C:/a.exe" pass, as do paths that start with two slashes. "C:a.exe" depends on
// the drive's current directory and "\a.exe" on the current drive, so both are refused.
bool is_absolute(std::wstring_view path) {
    if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
    return path.starts_with(L"\\\\") || path.starts_with(L"//");
}

std::wstring join(std::wstring folder, std::wstring_view file) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    folder += file;
    return folder;
}

// Blocks while a write end is open but silent. Once the last one is closed and the pipe is empty,
// ReadFile fails and the loop ends.
void read_all(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) || count == 0) return;  // closed
        sink.append(buffer, count);
    }
}

// Shared with drain_thread by pointer: it must outlive the thread, and `data` may be read only
// after the thread has ended.
struct Drain {
    HANDLE pipe;
    std::string data;
};

DWORD WINAPI drain_thread(void* parameter) {
    auto* drain = static_cast<Drain*>(parameter);
    read_all(drain->pipe, drain->data);
    return 0;
}

struct PipeEnds {
    Handle read;
    Handle write;  // inheritable, for the child
};

std::optional<PipeEnds> make_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return std::nullopt;
    PipeEnds ends{Handle(read), Handle(write)};
    // CreatePipe made both ends inheritable. Clearing the flag here keeps the read end out of the
    // child even when no handle list limits the inheritance.
    if (!SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
    return ends;
}

}  // namespace

// Runs the program to its end with no time limit and collects both output streams. An Error means
// that it could not be started or followed; a nonzero exit code is an ordinary result.
Result<ProcessExit> run_process(std::string_view path, std::span<const std::string> args) {
    // A relative name would be looked for in the current directory.
    const std::optional<std::wstring> application =
        is_absolute(wide(path)) ? std::optional<std::wstring>(wide(path)) : std::nullopt;
    if (!application) return os_error(ERROR_FILE_NOT_FOUND);

    // The child takes its own name from the command line, so a path with spaces needs the quotes
    // to remain one argument.
    std::wstring command_line = L"\"" + *application + L"\"";
    if (!args.empty()) command_line += L" " + wide(join_command_line(args));

    std::optional<PipeEnds> out = make_pipe();
    if (!out) return last_os_error();
    std::optional<PipeEnds> err = make_pipe();
    if (!err) return last_os_error();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // A child that reads its standard input gets end of file at once instead of waiting for input.
    Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.valid()) return last_os_error();

    HANDLE inherited[] = {nul.get(), out->write.get(), err->write.get()};
    AttributeList attributes(inherited);
    STARTUPINFOEXW startup{};
    // The size and the EXTENDED_STARTUPINFO_PRESENT flag must agree: without an attribute list
    // both fall back to the plain STARTUPINFOW.
    startup.StartupInfo.cb = attributes.get() ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = out->write.get();
    startup.StartupInfo.hStdError = err->write.get();
    startup.lpAttributeList = attributes.get();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (attributes.get()) flags |= EXTENDED_STARTUPINFO_PRESENT;

    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, so it gets the string's own buffer.
    // Inheritance must be TRUE for the handle list and the three streams to work.
    if (!CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &info)) {
        return last_os_error();
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    // Only the child may hold the write ends now, so the reads end with it.
    out->write.reset();
    err->write.reset();
    nul.reset();

    ProcessExit exited;
    Drain err_drain{err->read.get(), {}};
    // The two streams are drained at the same time. If stdout were read to its end first, a child
    // that filled the stderr pipe would block there, never close stdout, and both processes would
    // wait forever.
    Handle drainer(CreateThread(nullptr, 0, drain_thread, &err_drain, 0, nullptr));
    if (!drainer.valid()) {
        // Taken before the clean-up calls, which may overwrite the last error.
        const Error error = last_os_error();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return error;
    }
    read_all(out->read.get(), exited.out);
    // The thread writes to err_drain on this stack frame, so it must have ended before the data is
    // moved out or the function returns.
    WaitForSingleObject(drainer.get(), INFINITE);
    exited.err = std::move(err_drain.data);

    // A child can close its streams before it exits, and until it exits GetExitCodeProcess would
    // yield STILL_ACTIVE instead of its code.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return last_os_error();
    exited.exit_code = code;
    return exited;
}

// Builds a full path, such as C:\Windows\System32\schtasks.exe, which run_process accepts as
// absolute. Whether the file exists is not checked here.
std::optional<std::string> system_tool_path(SystemTool tool) {
    const std::optional<std::wstring> system = sized_string(GetSystemDirectoryW);
    if (!system) return std::nullopt;
    switch (tool) {
    case SystemTool::schtasks: return narrow(join(*system, L"schtasks.exe"));
    case SystemTool::powershell: return narrow(join(*system, L"WindowsPowerShell\\v1.0\\powershell.exe"));
    case SystemTool::systemctl: return std::nullopt;  // the Linux build's
    }
    return std::nullopt;
}

std::optional<std::string> current_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    const Handle token(raw);
    DWORD size = 0;
    // Expected to fail, as there is no buffer yet; it serves to learn the size.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    wchar_t* text = nullptr;
    // The SID pointer leads into `buffer`, which must stay alive until the conversion is done.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
    std::string result = narrow(text);
    // The system allocated the text, and narrow has already made its own copy.
    LocalFree(text);
    return result;
}

std::optional<std::string> executable_path() {
    if (auto path = module_file_name()) return narrow(*path);
    return std::nullopt;
}

}  // namespace ostrel::platform
