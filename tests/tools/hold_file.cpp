// hold_file <path> <milliseconds>: opens the file as a scanner or sync client
// does, sharing reading only (so it can be neither written, renamed over nor
// deleted meanwhile), prints "held" (no line end), keeps it open that long, then closes it.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    std::fputs("held", stdout);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
#else
// Linux has no share modes: nothing to stand in for.
int main() { return 2; }
#endif
