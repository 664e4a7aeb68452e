// What the one wait watches besides its signal and deadline (and on Windows
// the window messages): objects that other parts of the platform layer serve
// on the main thread while it waits, such as the session bus or the hand-over
// of the watch to a newer start.
#pragma once

#include <chrono>
#include <optional>

#include "platform/platform.hpp"

namespace ostrel::platform {

class WaitSource {
public:
    virtual ~WaitSource() = default;

    // Asked before every wait: what to wait for, and the latest moment
    // `dispatch` must run even when nothing arrives (time_point::max() for none).
    struct Interest {
#ifdef _WIN32
        void* handle = nullptr;  // a kernel object's HANDLE; nullptr: none this time
#else
        int fd = -1;  // negative: none this time
        short events = 0;  // poll events wanted
#endif
        std::chrono::steady_clock::time_point wake = std::chrono::steady_clock::time_point::max();
    };
    virtual Interest interest() = 0;

    // Called on the main thread after every wake-up of the wait that could
    // concern it. A value ends the wait with that outcome; nullopt keeps waiting.
    virtual std::optional<WaitEnd> dispatch() = 0;
};

// A source is watched by every wait while its registration lives. Register
// and wait on one thread (the main thread).
class WaitSourceRegistration {
public:
    explicit WaitSourceRegistration(WaitSource& source);
    ~WaitSourceRegistration();
    WaitSourceRegistration(const WaitSourceRegistration&) = delete;
    WaitSourceRegistration& operator=(const WaitSourceRegistration&) = delete;

private:
    WaitSource& source_;
};

}  // namespace ostrel::platform
