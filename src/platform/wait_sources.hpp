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

    // What the wait saw of the source's own object as it woke.
    struct Woken {
#ifndef _WIN32
        short revents = 0;  // poll()'s answer for the descriptor: 0 when not ready
#endif
    };

    // Called on the main thread after a wake-up of the wait that concerns it:
    // on Linux when its descriptor is ready or its wake time has come, on
    // Windows after every wake-up (a source looks at its handle itself).
    // A value ends the wait with that outcome; nullopt keeps waiting.
    virtual std::optional<WaitEnd> dispatch(const Woken& woken) = 0;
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
