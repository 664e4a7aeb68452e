// The claim of the watch on Windows: a named mutex owned by the watching
// process's main thread, a manual-reset event per knock (take-over, end,
// reload), and an event that exists only while a background watcher holds
// the mutex (it is never set: its existence is the message). All live in the
// Local\ namespace, so each logon session has its own and other sessions are
// never touched. Every one is made with a descriptor of our own
// (core/watch_claim_access), so a watcher started elevated can still be
// reached by a normal start.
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

using Clock = std::chrono::steady_clock;

constexpr wchar_t mutex_name[] = L"Local\\ostrel-tray.watcher";
// Asks a console watcher to end, so that a logon start takes its place.
constexpr wchar_t take_over_name[] = L"Local\\ostrel-tray.take-over";
// Asks any watcher to end (--uninstall).
constexpr wchar_t end_name[] = L"Local\\ostrel-tray.end";
constexpr wchar_t reload_name[] = L"Local\\ostrel-tray.reload";
constexpr wchar_t background_name[] = L"Local\\ostrel-tray.background";
constexpr DWORD knock_interval_ms = 100;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using HandleOwner = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

enum class NamedKind { mutex, event };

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

// Every named object of the watch is made here, with our descriptor and only
// with the rights that its users need: waiting on it, and setting or
// releasing it. CreateMutexW and CreateEventW would ask an existing object for
// all access; the Ex forms ask only for these, which is all the descriptor
// grants (learn.microsoft.com, CreateMutexExW, CreateEventExW).
Result<HandleOwner> create_named(NamedKind kind, const wchar_t* name, std::string_view what) {
    const std::uint32_t rights = kind == NamedKind::mutex ? claim_mutex_rights : claim_event_rights;
    Result<DescriptorOwner> descriptor = make_descriptor(rights);
    if (!descriptor.ok()) return descriptor.error();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.value().get(), FALSE};
    // Manual-reset events, not set.
    HandleOwner made(kind == NamedKind::mutex ? CreateMutexExW(&attributes, name, 0, rights)
                                              : CreateEventExW(&attributes, name, CREATE_EVENT_MANUAL_RESET, rights));
    if (!made) return open_error(what);
    return made;
}

// An object that another process has made; nullptr when none exists.
HandleOwner open_named(NamedKind kind, const wchar_t* name) {
    if (kind == NamedKind::mutex) return HandleOwner(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name));
    return HandleOwner(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name));
}

bool owned(DWORD waited) { return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED; }

// Whether another process owns the mutex. Ownership is per thread: the
// holder's own main thread would take it again, so only other starts ask.
bool held_by_other(HANDLE mutex) {
    if (!owned(WaitForSingleObject(mutex, 0))) return true;
    ReleaseMutex(mutex);
    return false;
}

bool background_published() { return open_named(NamedKind::event, background_name) != nullptr; }

std::string seconds_text(std::chrono::milliseconds wait) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

// One knock event as the holder's wait sees it.
class Knock final : public WaitSource {
public:
    enum class Meaning { take_over, end, reload, ignored };

    Knock(HandleOwner event, Meaning meaning) : event_(std::move(event)), meaning_(meaning), registration_(*this) {}

    Interest interest() override {
        // Once asked to end, every later wait ends at once too.
        return {event_.get(), ended_ ? Clock::time_point::min() : Clock::time_point::max()};
    }

    std::optional<WaitEnd> dispatch(const Woken&) override {
        if (!ended_ && WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0) {
            switch (meaning_) {
            case Meaning::take_over:
            case Meaning::end: ended_ = true; break;
            case Meaning::reload: ResetEvent(event_.get()); return WaitEnd::reload;
            case Meaning::ignored: ResetEvent(event_.get()); break;
            }
        }
        if (ended_) return meaning_ == Meaning::take_over ? WaitEnd::taken_over : WaitEnd::ended;
        return std::nullopt;
    }

private:
    HandleOwner event_;
    Meaning meaning_;
    bool ended_ = false;
    WaitSourceRegistration registration_;
};

class Win32WatchClaim final : public WatchClaim {
public:
    Win32WatchClaim(HandleOwner mutex, HandleOwner background, HandleOwner take_over, HandleOwner end,
                    HandleOwner reload, bool is_background)
            : mutex_(std::move(mutex)),
              background_(std::move(background)),
              // A background watcher never obeys a take-over: that knock is for a
              // console one that a start meant to replace.
              take_over_(std::move(take_over), is_background ? Knock::Meaning::ignored : Knock::Meaning::take_over),
              end_(std::move(end), Knock::Meaning::end),
              reload_(std::move(reload), Knock::Meaning::reload) {}

    ~Win32WatchClaim() override {
        background_.reset();  // gone before the mutex can be another's
        ReleaseMutex(mutex_.get());
    }

private:
    HandleOwner mutex_;
    HandleOwner background_;
    Knock take_over_;
    Knock end_;
    Knock reload_;
};

}  // namespace

Result<std::string> claim_security_descriptor(std::uint32_t rights) {
    Result<DescriptorOwner> made = make_descriptor(rights);
    if (!made.ok()) return made.error();
    void* descriptor = made.value().get();
    return std::string(static_cast<const char*>(descriptor), GetSecurityDescriptorLength(descriptor));
}

RunningWatcher find_watcher(const std::string&) {
    const HandleOwner mutex = open_named(NamedKind::mutex, mutex_name);
    if (!mutex || !held_by_other(mutex.get())) return RunningWatcher::none;
    return background_published() ? RunningWatcher::background : RunningWatcher::console;
}

Result<> ask_watcher(const std::string&, WatcherRequest request, std::chrono::milliseconds end_wait) {
    const HandleOwner mutex = open_named(NamedKind::mutex, mutex_name);
    if (!mutex || !held_by_other(mutex.get())) return Error{"no ostrel-tray is running"};
    const HandleOwner knock = open_named(NamedKind::event, request == WatcherRequest::reload ? reload_name : end_name);
    if (!knock) return last_os_error("the running ostrel-tray could not be asked");
    if (!SetEvent(knock.get())) return last_os_error("the running ostrel-tray could not be asked");
    if (request == WatcherRequest::reload) return {};

    const DWORD waited = WaitForSingleObject(mutex.get(), static_cast<DWORD>(end_wait.count()));
    if (owned(waited)) {
        ReleaseMutex(mutex.get());
        return {};
    }
    if (waited == WAIT_FAILED) return last_os_error("waiting for the running ostrel-tray failed");
    return Error{"the running ostrel-tray did not end within " + seconds_text(end_wait) + " seconds"};
}

Result<std::unique_ptr<WatchClaim>> claim_watch(const std::string&, bool background, bool take_from_console,
                                                std::chrono::milliseconds holder_wait) {
    Result<HandleOwner> made_mutex = create_named(NamedKind::mutex, mutex_name, "the mutex of the watch could not be made");
    if (!made_mutex.ok()) return made_mutex.error();
    HandleOwner mutex = std::move(made_mutex).value();
    HandleOwner events[3];
    const wchar_t* const event_names[3] = {take_over_name, end_name, reload_name};
    for (int i = 0; i < 3; ++i) {
        Result<HandleOwner> made = create_named(NamedKind::event, event_names[i], "the events of the watch could not be made");
        if (!made.ok()) return made.error();
        events[i] = std::move(made).value();
    }
    HandleOwner& take_over = events[0];
    HandleOwner& end = events[1];
    HandleOwner& reload = events[2];

    // An abandoned mutex (a holder that died) is ours as well.
    DWORD waited = WaitForSingleObject(mutex.get(), 0);
    const auto give_up = Clock::now() + holder_wait;
    while (!owned(waited)) {
        if (waited == WAIT_FAILED) return last_os_error("waiting for the running watcher failed");
        // Not ours to end: the caller looks again at who holds it.
        if (!take_from_console || background_published()) return std::unique_ptr<WatchClaim>();
        if (Clock::now() >= give_up) {
            // Should the holder come back to life, it keeps watching.
            ResetEvent(take_over.get());
            return Error{"the running ostrel-tray did not end within " + seconds_text(holder_wait) + " seconds"};
        }
        // Knocked again each time: a console start that got the claim in
        // between has cleared the event, and must be asked too.
        SetEvent(take_over.get());
        waited = WaitForSingleObject(mutex.get(), knock_interval_ms);
    }
    HandleOwner published;
    if (background) {
        Result<HandleOwner> made = create_named(NamedKind::event, background_name,
                                                "the background watcher could not be published");
        if (!made.ok()) {
            ReleaseMutex(mutex.get());
            return made.error();
        }
        published = std::move(made).value();
    }
    // Knocks meant for an earlier holder, or our own, are not for us.
    ResetEvent(take_over.get());
    ResetEvent(end.get());
    ResetEvent(reload.get());
    return std::unique_ptr<WatchClaim>(std::make_unique<Win32WatchClaim>(
        std::move(mutex), std::move(published), std::move(take_over), std::move(end), std::move(reload), background));
}

bool runs_without_terminal() {
    DWORD processes[1];
    // Fails (0) without a console: a logon start that has left its own.
    return GetConsoleProcessList(processes, 1) == 0;
}


}  // namespace ostrel::platform
