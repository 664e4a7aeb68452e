// What the Windows wait watches besides its signal, the deadline and window
// messages: kernel objects that other parts of the platform layer serve on
// the main thread while it waits (the hand-over of the watch to a newer start).
// The same shape as the Linux wait sources, with a handle for a descriptor.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

#include "platform/platform.hpp"

namespace ostrel::platform {

class WaitSource {
public:
    virtual ~WaitSource() = default;

    // Asked before every wait: the handle to wait for with the messages
    // (nullptr: none this time), and the latest moment `dispatch` must run
    // even when nothing arrives (time_point::max() for none).
    struct Interest {
        HANDLE handle = nullptr;
        std::chrono::steady_clock::time_point wake = std::chrono::steady_clock::time_point::max();
    };
    virtual Interest interest() = 0;

    // Called on the main thread after every wake-up of the wait. A value ends
    // the wait with that outcome; nullopt keeps waiting.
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
