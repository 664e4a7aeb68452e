// version_probe <exe>: the exe's version resource as the shell reads it
// (GetFileVersionInfoW, then VerQueryValueW through its first translation),
// one "<name>=<value>" line per string, in UTF-8. Exit code 1 without one.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/text.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::u16string path = ostrel::utf16_from_utf8(argv[1]);
    const auto* wide = reinterpret_cast<const wchar_t*>(path.c_str());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide, &ignored);
    if (size == 0) return 1;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(wide, 0, size, data.data())) return 1;
    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation)) {
        return 1;
    }
    wchar_t block[40];
    std::swprintf(block, std::size(block), L"\\StringFileInfo\\%04x%04x\\", translation->language,
                  translation->code_page);
    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        wchar_t* value = nullptr;
        UINT units = 0;
        const std::wstring key = std::wstring(block) + name;
        if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &units)) continue;
        std::size_t end = 0;  // `units` counts the terminator, when there is one
        while (end < units && value[end] != L'\0') ++end;
        const std::u16string text(reinterpret_cast<const char16_t*>(value), end);
        const std::string line = ostrel::utf8_from_utf16(std::u16string(reinterpret_cast<const char16_t*>(name))) +
                                 "=" + ostrel::utf8_from_utf16(text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}
#else
int main() { return 2; }  // version resources exist only on Windows
#endif
