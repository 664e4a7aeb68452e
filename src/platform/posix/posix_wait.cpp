// Linux stand-in: there is no user interface to serve, so waiting is a plain
// condition-variable wait. Signals keep their default actions, so nothing
// here ever ends with WaitEnd::quit.
#include <condition_variable>
#include <mutex>

#include "platform/platform.hpp"

namespace ostrel::platform {

struct Signal::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
};

Signal::Signal() : impl_(std::make_unique<Impl>()) {}
Signal::~Signal() = default;

void Signal::set() {
    {
        const std::lock_guard lock(impl_->mutex);
        impl_->set = true;
    }
    impl_->changed.notify_all();
}

WaitEnd wait_until(Signal* done, std::chrono::steady_clock::time_point deadline) {
    // A local signal that nobody sets turns "no signal" into a plain sleep.
    Signal never;
    Signal::Impl& impl = done != nullptr ? done->impl() : never.impl();
    std::unique_lock lock(impl.mutex);
    const auto is_set = [&] { return impl.set; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        impl.changed.wait(lock, is_set);
        return WaitEnd::signalled;
    }
    return impl.changed.wait_until(lock, deadline, is_set) ? WaitEnd::signalled : WaitEnd::deadline;
}

}  // namespace ostrel::platform
