// Waiting on the main thread while its window messages are served, so the
// tray icon stays responsive during a request or the pause.
#include <windows.h>

#include <algorithm>

#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// Milliseconds to wait for, rounded up so that a wake-up is never early.
DWORD timeout_until(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) return INFINITE;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

}  // namespace

struct Signal::Impl {
    // Manual-reset: once set it stays set, however often it is looked at.
    std::unique_ptr<void, HandleCloser> event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

Signal::Signal() : impl_(std::make_unique<Impl>()) {}
Signal::~Signal() = default;

void Signal::set() {
    if (impl_->event) SetEvent(impl_->event.get());
}

WaitEnd wait_until(Signal* done, std::chrono::steady_clock::time_point deadline) {
    HANDLE event = done != nullptr ? done->impl().event.get() : nullptr;
    const DWORD count = event != nullptr ? 1 : 0;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Leave the request to end in the queue, so that every later
                // wait ends with it too.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return WaitEnd::quit;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return WaitEnd::signalled;
        const DWORD timeout = timeout_until(deadline);
        if (timeout == 0) return WaitEnd::deadline;
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(count, count != 0 ? &event : nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_FAILED) {
            // Nothing to wait on (no event could be made): wait out the time.
            Sleep(std::min<DWORD>(timeout, 50));
        }
    }
}

}  // namespace ostrel::platform
