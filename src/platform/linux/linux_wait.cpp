// Linux: one poll() over the signal's eventfd and the registered wait sources
// (descriptors that the platform layer serves while the program waits), so a
// request in flight never stops the session bus from being answered.
// Signals keep their default actions, so nothing here ends with WaitEnd::quit
// unless a wait source says so.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/detail/posix_fd.hpp"
#include "platform/wait_sources.hpp"

namespace ostrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The sources of this process, in registration order. Only the main thread
// registers and waits, so the list needs no lock.
std::vector<WaitSource*>& wait_sources() {
    static std::vector<WaitSource*> sources;
    return sources;
}

// Room for N values on the stack, and on the heap beyond that.
template <class T, std::size_t N>
class StackFirst {
public:
    std::span<T> take(std::size_t count) {
        if (count <= N) return std::span<T>(fixed_.data(), count);
        heap_.resize(count);
        return heap_;
    }

private:
    std::array<T, N> fixed_{};
    std::vector<T> heap_;
};

int poll_timeout_ms(Clock::time_point until) {
    if (until == Clock::time_point::max()) return -1;
    const auto now = Clock::now();
    if (until <= now) return 0;
    // Rounded up, so a wait never ends a little before its deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

}  // namespace

WaitSourceRegistration::WaitSourceRegistration(WaitSource& source) : source_(source) {
    wait_sources().push_back(&source);
}

WaitSourceRegistration::~WaitSourceRegistration() { std::erase(wait_sources(), &source_); }

struct Signal::Impl {
    Fd event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

Signal::Signal() : impl_(std::make_unique<Impl>()) {
    // Without its descriptor a signal could never be waited for.
    if (impl_->event.get() < 0) std::abort();
}
Signal::~Signal() = default;

void Signal::set() {
    const std::uint64_t one = 1;
    // The counter only grows; a full counter is still readable, which is all
    // the waiter asks.
    while (::write(impl_->event.get(), &one, sizeof one) < 0 && errno == EINTR) {}
}

void Signal::reset() {
    std::uint64_t count = 0;
    // Reading the counter clears it; an unset one has nothing to read.
    while (::read(impl_->event.get(), &count, sizeof count) < 0 && errno == EINTR) {}
}

WaitEnd wait_until(Signal* done, Clock::time_point deadline) {
    struct Watched {
        WaitSource* source = nullptr;
        Clock::time_point wake;
    };
    // Few sources exist at once (the tray, the watch claim, a transfer): a
    // wait keeps them on its stack, and a poll of the router allocates nothing.
    StackFirst<Watched, 7> watched_slots;
    StackFirst<pollfd, 8> fd_slots;
    for (;;) {
        // A copy: a dispatch may register or drop sources.
        const std::vector<WaitSource*>& registered = wait_sources();
        const std::span<Watched> watched = watched_slots.take(registered.size());
        for (std::size_t i = 0; i < watched.size(); ++i) watched[i].source = registered[i];
        const std::span<pollfd> fds = fd_slots.take(watched.size() + 1);
        fds[0] = {done != nullptr ? done->impl().event.get() : -1, POLLIN, 0};
        Clock::time_point wake = deadline;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const WaitSource::Interest interest = watched[i].source->interest();
            watched[i].wake = interest.wake;
            fds[i + 1] = {interest.fd, interest.events, 0};
            wake = std::min(wake, interest.wake);
        }

        const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(wake));
        if (ready < 0 && errno != EINTR) std::abort();  // only a fault of ours: bad arguments

        // A set signal wins over a passed deadline. It is never reset: once
        // set, every later wait on it ends at once.
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) return WaitEnd::signalled;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // Only a source that has something to do is served: an idle one
            // would spend a system call finding that out, on every wake.
            const short revents = fds[i + 1].revents;
            if (revents == 0 && watched[i].wake > now) continue;
            // An earlier dispatch may have dropped this one.
            WaitSource* source = watched[i].source;
            if (std::find(wait_sources().begin(), wait_sources().end(), source) == wait_sources().end()) continue;
            if (auto end = source->dispatch({revents})) return *end;
        }
        if (now >= deadline) return WaitEnd::deadline;
    }
}

}  // namespace ostrel::platform
