#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

std::wstring wide(std::string_view utf8) {
    const std::u16string w = utf16_from_utf8(utf8);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* text) {
    return utf8_from_utf16(reinterpret_cast<const char16_t*>(text));
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

struct CoTaskString {
    PWSTR p = nullptr;
    ~CoTaskString() { CoTaskMemFree(p); }
};

bool is_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::string> roaming_app_data_folder() {
    CoTaskString path;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path.p)) || !path.p) {
        return std::nullopt;
    }
    return narrow(path.p);
}

char path_separator() { return '\\'; }

std::optional<Error> create_directories(const std::string& path) {
    const std::wstring full = wide(path);
    for (std::size_t i = 1; i <= full.size(); ++i) {
        if (i < full.size() && full[i] != L'\\' && full[i] != L'/') continue;
        const std::wstring prefix = full.substr(0, i);
        if (prefix.back() == L':' || prefix == L"\\" || prefix == L"\\\\") continue;  // drive or UNC root
        if (CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        const DWORD error = GetLastError();
        if ((error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) && is_directory(prefix)) continue;
        return os_error(error);
    }
    return std::nullopt;
}

bool entry_exists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileRead read_file(const std::string& path) {
    FileRead result;
    Handle file{CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        result.error = last_os_error();
        return result;
    }
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &n, nullptr)) {
            result.error = last_os_error();
            return result;
        }
        if (n == 0) return result;
        result.bytes.append(buffer, n);
    }
}

std::optional<Error> replace_file(const std::string& path, std::string_view bytes) {
    const std::wstring target = wide(path);
    const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
    {
        Handle file{CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE) return last_os_error();
        std::optional<Error> error;
        while (!bytes.empty() && !error) {
            DWORD written = 0;
            if (!WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
                error = last_os_error();
            }
            bytes.remove_prefix(written);
        }
        if (!error && !FlushFileBuffers(file.h)) error = last_os_error();
        if (error) {
            CloseHandle(file.h);
            file.h = INVALID_HANDLE_VALUE;
            DeleteFileW(temporary.c_str());
            return error;
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Error error = last_os_error();
        DeleteFileW(temporary.c_str());
        return error;
    }
    return std::nullopt;
}

TemporaryFile::~TemporaryFile() { DeleteFileW(wide(path_).c_str()); }

std::unique_ptr<TemporaryFile> write_temporary_file(std::string_view stem, std::string_view extension,
                                                    std::string_view bytes, Error& error) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        error = last_os_error();
        return nullptr;
    }
    const std::wstring base = std::wstring(folder, length) + wide(stem) + L"-" + std::to_wstring(GetCurrentProcessId());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = base + L"-" + std::to_wstring(GetTickCount64() + attempt) + wide(extension);
        // CREATE_NEW: a file planted under the name beforehand is never used.
        Handle file{CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            error = last_os_error();
            return nullptr;
        }
        auto owned = std::make_unique<TemporaryFile>(narrow(path.c_str()));
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
                error = last_os_error();
                return nullptr;  // closed, then deleted by its owner
            }
            bytes.remove_prefix(written);
        }
        return owned;
    }
    error = os_error(ERROR_FILE_EXISTS);
    return nullptr;
}

}  // namespace ostrel::platform
