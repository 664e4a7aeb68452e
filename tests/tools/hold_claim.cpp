// hold_claim: another user's watcher, as this session's start meets it: holds
// the watch claim's mutex with a DACL that grants only another user's SID,
// prints "held", and lets go at the end of its standard input.
#ifdef _WIN32
#include <windows.h>

#include <sddl.h>

#include <cstdio>

int main() {
    PSECURITY_DESCRIPTOR foreign = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x100001;;;S-1-5-21-1-2-3-1001)", SDDL_REVISION_1,
                                                              &foreign, nullptr)) {
        return 1;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, foreign, FALSE};
    HANDLE mutex = CreateMutexExW(&attributes, L"Local\\ostrel-tray.watcher", CREATE_MUTEX_INITIAL_OWNER,
                                  SYNCHRONIZE | MUTEX_MODIFY_STATE);
    if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {}
    CloseHandle(mutex);
    return 0;
}
#else
int main() { return 2; }  // the Windows claim's objects
#endif
