// The claim of the watch on Windows: a named mutex owned by the watching
// process's main thread, and a named manual-reset event that a newer start
// sets to ask the owner to let go. Both live in the Local\ namespace, so each
// logon session has its own pair and other sessions are never touched.
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/os_error.hpp"
#include "platform/wait_sources.hpp"
#include "platform/watch_claim.hpp"

namespace ostrel::platform {

namespace {

constexpr wchar_t mutex_name[] = L"Local\\ostrel-tray.watcher";
constexpr wchar_t event_name[] = L"Local\\ostrel-tray.take-over";
constexpr DWORD knock_interval_ms = 100;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using HandleOwner = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

class Win32WatchClaim final : public WatchClaim, public WaitSource {
public:
    Win32WatchClaim(HandleOwner mutex, HandleOwner event)
        : mutex_(std::move(mutex)), event_(std::move(event)), registration_(*this) {}

    ~Win32WatchClaim() override { ReleaseMutex(mutex_.get()); }

    Interest interest() override {
        // Once asked, every later wait ends at once too.
        return {event_.get(), taken_over_ ? std::chrono::steady_clock::time_point::min()
                                          : std::chrono::steady_clock::time_point::max()};
    }

    std::optional<WaitEnd> dispatch() override {
        if (!taken_over_ && WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0) taken_over_ = true;
        if (taken_over_) return WaitEnd::taken_over;
        return std::nullopt;
    }

private:
    HandleOwner mutex_;
    HandleOwner event_;
    bool taken_over_ = false;
    WaitSourceRegistration registration_;
};

bool owned(DWORD waited) { return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED; }

}  // namespace

Result<std::unique_ptr<WatchClaim>> claim_watch(const std::string&, std::chrono::milliseconds holder_wait) {
    HandleOwner mutex(CreateMutexW(nullptr, FALSE, mutex_name));
    if (!mutex) return last_os_error("the mutex of the watch could not be made");
    HandleOwner event(CreateEventW(nullptr, TRUE, FALSE, event_name));
    if (!event) return last_os_error("the take-over event of the watch could not be made");

    // An abandoned mutex (a holder that died) is ours as well.
    DWORD waited = WaitForSingleObject(mutex.get(), 0);
    const auto give_up = std::chrono::steady_clock::now() + holder_wait;
    while (!owned(waited)) {
        if (waited == WAIT_FAILED) return last_os_error("waiting for the running watcher failed");
        if (std::chrono::steady_clock::now() >= give_up) {
            // Should the holder come back to life, it keeps watching.
            ResetEvent(event.get());
            return Error{"the running ostrel-tray did not end within " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(holder_wait).count()) +
                                   " seconds"};
        }
        // Knocked again each time: a start that got the claim in between has
        // cleared the event, and must be asked too.
        SetEvent(event.get());
        waited = WaitForSingleObject(mutex.get(), knock_interval_ms);
    }
    // A knock meant for an earlier holder, or our own, is not for us.
    ResetEvent(event.get());
    return std::unique_ptr<WatchClaim>(std::make_unique<Win32WatchClaim>(std::move(mutex), std::move(event)));
}

Result<bool> watcher_running(const std::string&) {
    HandleOwner mutex(OpenMutexW(SYNCHRONIZE, FALSE, mutex_name));
    if (!mutex) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return false;
        return last_os_error("the mutex of the watch could not be opened");
    }
    const DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (owned(waited)) {
        ReleaseMutex(mutex.get());
        return false;
    }
    return true;
}

}  // namespace ostrel::platform
