// What the Linux wait watches besides its signal and deadline: descriptors
// that other parts of the platform layer serve on the main thread while it
// waits (the session bus, the hand-over of the watch to a newer start).
#pragma once

#include <chrono>
#include <optional>

#include "platform/platform.hpp"

namespace ostrel::platform {

class WaitSource {
public:
    virtual ~WaitSource() = default;

    // Asked before every poll: the descriptor (negative: none this time), the
    // poll events wanted, and the latest moment `dispatch` must run even when
    // nothing arrives (time_point::max() for none).
    struct Interest {
        int fd = -1;
        short events = 0;
        std::chrono::steady_clock::time_point wake = std::chrono::steady_clock::time_point::max();
    };
    virtual Interest interest() = 0;

    // Called on the main thread after every poll that could concern it (its
    // descriptor was ready, or its wake time passed). A value ends the wait
    // with that outcome; nullopt keeps waiting.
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
