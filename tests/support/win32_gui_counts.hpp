// Counting this process's GDI and USER objects, for tests that check they
// stay flat. Windows only.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>

namespace ostrel::test_support {

struct GuiCounts {
    long gdi = 0;
    long user = 0;
    bool operator==(const GuiCounts&) const = default;
};

// Live GDI objects of this process, read from the handle table the PEB
// points to (Wine fills it the same way Windows does).
inline long gdi_table_count() {
    struct Entry {
        std::uint64_t object;
        std::uint32_t owner;
        std::uint16_t unique;
        std::uint8_t type;
        std::uint8_t flags;
        std::uint64_t user;
    };
    static_assert(sizeof(Entry) == 24);
    const auto* peb = reinterpret_cast<const std::uint8_t*>(NtCurrentTeb()->ProcessEnvironmentBlock);
    const auto* table = *reinterpret_cast<const Entry* const*>(peb + 0xF8);  // GdiSharedHandleTable
    if (table == nullptr) return -1;
    long n = 0;
    for (int i = 0; i < 0x10000; ++i) n += table[i].type != 0;
    return n;
}

// Menus, icons and windows reachable through 16-bit user handles (a zero
// upper word matches any generation).
inline long user_probe_count() {
    using FrameInfo = HCURSOR(WINAPI*)(HCURSOR, DWORD, DWORD, DWORD*, DWORD*);
    const auto frame_info = reinterpret_cast<FrameInfo>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetCursorFrameInfo")));
    long n = 0;
    for (std::uintptr_t i = 0; i < 0x8000; ++i) {
        const auto h = reinterpret_cast<HANDLE>(0x20 + 2 * i);
        DWORD rate = 0, steps = 0;
        n += IsMenu(static_cast<HMENU>(h)) != FALSE;
        n += IsWindow(static_cast<HWND>(h)) != FALSE;
        if (frame_info) n += frame_info(static_cast<HCURSOR>(h), 0, 0, &rate, &steps) != nullptr;
    }
    return n;
}

// GetGuiResources where it works; Wine's returns 0 for everything, so there
// the handle tables are counted instead.
inline GuiCounts gui_counts() {
    GuiCounts c{static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)),
                static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS))};
    if (c.gdi == 0 && c.user == 0) c = {gdi_table_count(), user_probe_count()};
    return c;
}

}  // namespace ostrel::test_support
