// The sockets of a transfer behind one WSA event, which the main wait adds to
// the handles it waits on beside the window messages. The event only wakes
// the wait; which socket is ready is asked with a WSAPoll that does not wait,
// since Winsock records a write event only after a send that would block,
// and with the network events recorded for each socket, which tell a failed
// connect on every Windows 10 build (platform/detail/win32_socket_ready).
#include <winsock2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/detail/socket_watch.hpp"
#include "platform/detail/win32_socket_ready.hpp"
#include "platform/os_error.hpp"

namespace ostrel::platform {

namespace {

struct EventCloser {
    void operator()(void* event) const { WSACloseEvent(static_cast<WSAEVENT>(event)); }
};

class WsaWatch final : public SocketWatch {
public:
    explicit WsaWatch(WSAEVENT event) : event_(event) {}

    Result<> watch(Socket socket, bool in, bool out) override {
        const long events = (in ? FD_READ | FD_CLOSE : 0) | (out ? FD_WRITE | FD_CONNECT | FD_CLOSE : 0);
        if (WSAEventSelect(static_cast<SOCKET>(socket), event_.get(), events) != 0) return last_os_error();
        const short wanted = static_cast<short>((in ? POLLRDNORM : 0) | (out ? POLLWRNORM : 0));
        auto found = std::find_if(sockets_.begin(), sockets_.end(),
                                  [&](const WSAPOLLFD& s) { return s.fd == static_cast<SOCKET>(socket); });
        if (found == sockets_.end()) {
            sockets_.push_back({static_cast<SOCKET>(socket), wanted, 0});
        } else {
            found->events = wanted;
        }
        // A socket that is writable already records no event of its own.
        look_now_ = true;
        return {};
    }

    void forget(Socket socket) override {
        (void)WSAEventSelect(static_cast<SOCKET>(socket), nullptr, 0);
        std::erase_if(sockets_, [&](const WSAPOLLFD& s) { return s.fd == static_cast<SOCKET>(socket); });
    }

    void fill(WaitSource::Interest& interest) override {
        interest.handle = event_.get();
        if (look_now_) interest.wake = std::chrono::steady_clock::now();
    }

    std::span<const Ready> ready(const WaitSource::Woken&) override {
        look_now_ = false;
        ready_.clear();
        WSAResetEvent(event_.get());
        if (sockets_.empty()) return ready_;
        for (WSAPOLLFD& s : sockets_) s.revents = 0;
        if (WSAPoll(sockets_.data(), static_cast<ULONG>(sockets_.size()), 0) < 0) {
            for (WSAPOLLFD& s : sockets_) s.revents = 0;
        }
        for (const WSAPOLLFD& s : sockets_) {
            // Reads and clears the socket's record; the event was reset above.
            WSANETWORKEVENTS recorded{};
            if (WSAEnumNetworkEvents(s.fd, nullptr, &recorded) != 0) recorded = {};
            const Ready ready = socket_ready(static_cast<Socket>(s.fd), s.revents, recorded.lNetworkEvents,
                                             recorded.iErrorCode[FD_CONNECT_BIT]);
            if (ready.in || ready.out) ready_.push_back(ready);
        }
        return ready_;
    }

private:
    std::unique_ptr<void, EventCloser> event_;
    std::vector<WSAPOLLFD> sockets_;
    std::vector<Ready> ready_;  // kept, so a poll allocates nothing for it
    bool look_now_ = false;
};

}  // namespace

Result<std::unique_ptr<SocketWatch>> SocketWatch::create() {
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) return last_os_error();
    auto watch = std::make_unique<WsaWatch>(event);
    return std::unique_ptr<SocketWatch>(std::move(watch));
}

}  // namespace ostrel::platform
