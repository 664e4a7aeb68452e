/*
 * Finds the roaming profile folder, creates folders, reads files whole and writes them. Paths
 * arrive as UTF-8 and are widened just before Windows sees them. A replaced file keeps its old
 * contents until the new ones are on disk under a sibling name, which then takes its place by a
 * rename. A scratch file goes to the temp folder instead and belongs to the returned object, whose
 * destructor deletes it.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "core/text.hpp"
#include "core/windows_path.hpp"
#include "platform/os_error.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

// With a 50 ms pause between tries, a held target gets about 40 tries before replace_file gives
// up.
constexpr ULONGLONG replace_retry_ms = 2000;
constexpr DWORD replace_retry_pause_ms = 50;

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

// A missing path reports INVALID_FILE_ATTRIBUTES, which has all bits set, so the directory bit
// alone would pass for it.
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

Result<> create_directories(const std::string& path) {
    // Each prefix that ends before a separator, then the whole path, from
    // after the root on: "\\server" or a share cannot be created, and trying
    // would fail a redirected AppData folder.
    for (std::size_t i = windows_path_root_length(path) + 1; i <= path.size(); ++i) {
        // With a root of 3 characters, C:\a\b starts at i = 4 and makes C:\a, skips i = 5, and
        // makes the whole path at i = 6. A path no longer than its root makes nothing and
        // succeeds.
        if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
        if (path[i - 1] == '\\' || path[i - 1] == '/') continue;  // an empty step of "a\\b"
        const std::wstring prefix = wide(path.substr(0, i));
        if (CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        const DWORD error = GetLastError();
        // A file of that name also reports ERROR_ALREADY_EXISTS, and a folder the user may not
        // create can already be there, so what stands at the prefix decides.
        if ((error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) && is_directory(prefix)) continue;
        return os_error(error);
    }
    return {};
}

bool entry_exists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> read_file(const std::string& path) {
    // Sharing delete too: our reading must never be what makes a replacement
    // (ours or an editor's) fail.
    Handle file{CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) return last_os_error();
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &n, nullptr)) return last_os_error();
        if (n == 0) return bytes;
        bytes.append(buffer, n);
    }
}

Result<> replace_file(const std::string& path, std::string_view bytes) {
    const std::wstring target = wide(path);
    // The same folder keeps the rename on one volume, and the process id keeps two processes from
    // writing to one temporary file.
    const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
    {
        // Opened without sharing, so the handle has to be closed, at the end of this block, before
        // the rename can succeed.
        Handle file{CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE) return last_os_error();
        Result<> written_all;
        while (!bytes.empty() && written_all.ok()) {
            DWORD written = 0;
            if (!WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
                written_all = last_os_error();
            }
            bytes.remove_prefix(written);
        }
        // Flushed before the rename, or a power cut could leave the target's name on contents that
        // never reached the disk.
        if (written_all.ok() && !FlushFileBuffers(file.h)) written_all = last_os_error();
        if (!written_all.ok()) {
            // Closed by hand because an open handle without delete sharing blocks DeleteFileW; the
            // reset keeps the destructor from closing it twice.
            CloseHandle(file.h);
            file.h = INVALID_HANDLE_VALUE;
            DeleteFileW(temporary.c_str());
            return written_all;
        }
    }
    // An antivirus scanner, indexer or sync client may hold the file open for a
    // moment without sharing delete: the rename fails with a sharing violation
    // or access denied until it lets go.
    const ULONGLONG give_up = GetTickCount64() + replace_retry_ms;
    while (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read before DeleteFileW, which can change the last error.
        const DWORD code = GetLastError();
        const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
        if (!held || GetTickCount64() >= give_up) {
            DeleteFileW(temporary.c_str());
            return os_error(code);
        }
        Sleep(replace_retry_pause_ms);
    }
    return {};
}

TemporaryFile::~TemporaryFile() { DeleteFileW(wide(path_).c_str()); }

Result<std::unique_ptr<TemporaryFile>> write_temporary_file(std::string_view stem, std::string_view extension,
                                                            std::string_view bytes) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return last_os_error();
    const std::wstring base = std::wstring(folder, length) + wide(stem) + L"-" + std::to_wstring(GetCurrentProcessId());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // For process 1234 at tick 5000 the name is the stem, then -1234-5000, then the extension,
        // which brings its own dot; a second try within that tick ends in 5001.
        const std::wstring path = base + L"-" + std::to_wstring(GetTickCount64() + attempt) + wide(extension);
        // CREATE_NEW: a file planted under the name beforehand is never used.
        Handle file{CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return last_os_error();
        }
        // Made once the file exists: an owner made before CREATE_NEW would, on a name clash,
        // delete somebody else's file.
        auto owned = std::make_unique<TemporaryFile>(narrow(path.c_str()));
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
                return last_os_error();  // closed, then deleted by its owner
            }
            bytes.remove_prefix(written);
        }
        return owned;
    }
    return os_error(ERROR_FILE_EXISTS);
}

}  // namespace ostrel::platform
