// The claim of the watch on Windows: a named mutex owned by the watching
// process's main thread, and a named manual-reset event that a newer start
// sets to ask the owner to let go. Both live in the Local\ namespace, so each
// logon session has its own pair and other sessions are never touched.
// Both are made with a descriptor of our own (core/watch_claim_access), so a
// watcher started elevated can still be reached by a normal start.
#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <type_traits>

#include "core/text.hpp"
#include "core/watch_claim_access.hpp"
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

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using DescriptorOwner = std::unique_ptr<void, LocalFreer>;

Result<DescriptorOwner> make_descriptor(std::uint32_t rights) {
    const std::optional<std::string> sid = current_user_sid();
    const std::optional<std::string> sddl = sid ? claim_object_sddl(*sid, rights) : std::nullopt;
    if (!sddl) return Error{"the user's SID could not be read"};
    const std::u16string text = utf16_from_utf8(*sddl);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(text.c_str()),
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        return last_os_error("the security descriptor of the watch could not be made");
    }
    return DescriptorOwner(descriptor);
}

// A running watcher whose objects deny us is not ours to end.
Error open_error(std::string_view what_failed) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED) return Error{std::string(other_rights_watcher_text)};
    return os_error(code, what_failed);
}

}  // namespace

Result<std::string> claim_security_descriptor(std::uint32_t rights) {
    Result<DescriptorOwner> made = make_descriptor(rights);
    if (!made.ok()) return made.error();
    void* descriptor = made.value().get();
    return std::string(static_cast<const char*>(descriptor), GetSecurityDescriptorLength(descriptor));
}

Result<std::unique_ptr<WatchClaim>> claim_watch(const std::string&, std::chrono::milliseconds holder_wait) {
    // CreateMutexW and CreateEventW would ask an existing object for all
    // access; these ask only for the rights the claim uses, which is all that
    // the descriptor grants (learn.microsoft.com, CreateMutexExW, CreateEventExW).
    Result<DescriptorOwner> mutex_descriptor = make_descriptor(claim_mutex_rights);
    if (!mutex_descriptor.ok()) return mutex_descriptor.error();
    Result<DescriptorOwner> event_descriptor = make_descriptor(claim_event_rights);
    if (!event_descriptor.ok()) return event_descriptor.error();
    SECURITY_ATTRIBUTES mutex_attributes{sizeof mutex_attributes, mutex_descriptor.value().get(), FALSE};
    SECURITY_ATTRIBUTES event_attributes{sizeof event_attributes, event_descriptor.value().get(), FALSE};
    HandleOwner mutex(CreateMutexExW(&mutex_attributes, mutex_name, 0, claim_mutex_rights));
    if (!mutex) return open_error("the mutex of the watch could not be made");
    HandleOwner event(CreateEventExW(&event_attributes, event_name, CREATE_EVENT_MANUAL_RESET, claim_event_rights));
    if (!event) return open_error("the take-over event of the watch could not be made");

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
    // Modify-state too: a mutex that turns out free is taken for a moment and
    // must be given back (ReleaseMutex), not left abandoned.
    HandleOwner mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutex_name));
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
