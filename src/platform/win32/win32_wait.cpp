// Waiting on the main thread while its window messages are served, so the
// tray icon stays responsive during a request or the pause.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/platform.hpp"
#include "platform/wait_sources.hpp"

namespace ostrel::platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// The sources of this process, in registration order. Only the main thread
// registers and waits, so the list needs no lock.
std::vector<WaitSource*>& wait_sources() {
    static std::vector<WaitSource*> sources;
    return sources;
}

// Milliseconds to wait for, rounded up so that a wake-up is never early.
DWORD timeout_until(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) return INFINITE;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

}  // namespace

WaitSourceRegistration::WaitSourceRegistration(WaitSource& source) : source_(source) {
    wait_sources().push_back(&source);
}

WaitSourceRegistration::~WaitSourceRegistration() { std::erase(wait_sources(), &source_); }

struct Signal::Impl {
    // Manual-reset: once set it stays set, however often it is looked at.
    std::unique_ptr<void, HandleCloser> event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

Signal::Signal() : impl_(std::make_unique<Impl>()) {}
Signal::~Signal() = default;

void Signal::set() {
    if (impl_->event) SetEvent(impl_->event.get());
}

void Signal::reset() {
    if (impl_->event) ResetEvent(impl_->event.get());
}

WaitEnd wait_until(Signal* done, std::chrono::steady_clock::time_point deadline) {
    HANDLE event = done != nullptr ? done->impl().event.get() : nullptr;
    std::vector<WaitSource*> sources;
    std::vector<HANDLE> handles;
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

        // A copy: a dispatch may register or drop sources.
        sources = wait_sources();
        handles.clear();
        if (event != nullptr) handles.push_back(event);
        auto wake = deadline;
        for (WaitSource* source : sources) {
            const WaitSource::Interest interest = source->interest();
            if (interest.handle != nullptr) handles.push_back(interest.handle);
            wake = std::min(wake, interest.wake);
        }
        const DWORD timeout = timeout_until(wake);
        if (timeout != 0 || !handles.empty()) {
            const auto count = static_cast<DWORD>(handles.size());
            const DWORD woke = MsgWaitForMultipleObjectsEx(count, count != 0 ? handles.data() : nullptr, timeout,
                                                           QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (woke == WAIT_FAILED) {
                // Nothing to wait on (no event could be made): wait out the time.
                Sleep(std::min<DWORD>(timeout, 50));
            }
        }
        for (WaitSource* source : sources) {
            // An earlier dispatch may have dropped this one.
            if (std::find(wait_sources().begin(), wait_sources().end(), source) == wait_sources().end()) continue;
            if (auto end = source->dispatch({})) return *end;
        }
        if (std::chrono::steady_clock::now() >= deadline) return WaitEnd::deadline;
    }
}

}  // namespace ostrel::platform
