// A changing set of sockets behind one object that the main thread's wait
// watches (on Linux the socket itself while it is the only one, else an epoll
// descriptor; one WSA event on Windows), so that a transfer is driven from
// that wait instead of a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.hpp"
#include "platform/wait_sources.hpp"

namespace ostrel::platform {

class SocketWatch {
public:
    using Socket = std::uintptr_t;  // a SOCKET on Windows, a descriptor elsewhere

    struct Ready {
        Socket socket = 0;
        bool in = false;   // readable, or closed or failed
        bool out = false;  // writable, or failed
    };

    // Fails when the system has no object to spare.
    static Result<std::unique_ptr<SocketWatch>> create();

    virtual ~SocketWatch() = default;
    // Starts or changes what is watched on the socket.
    virtual Result<> watch(Socket socket, bool in, bool out) = 0;
    // No longer watched; the socket may be closed already.
    virtual void forget(Socket socket) = 0;
    // What the main wait waits on for these sockets; its wake time is left alone
    // unless a socket must be looked at without waiting.
    virtual void fill(WaitSource::Interest& interest) = 0;
    // The sockets ready now, without waiting, from what the wait saw of the
    // object `fill` named; valid until the next call.
    virtual std::span<const Ready> ready(const WaitSource::Woken& woken) = 0;
};

}  // namespace ostrel::platform
