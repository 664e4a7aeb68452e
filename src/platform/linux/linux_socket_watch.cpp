// The sockets of a transfer behind one epoll descriptor: readable for the
// main wait's poll() whenever one of them is ready.
#include <poll.h>
#include <sys/epoll.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/detail/posix_fd.hpp"
#include "platform/detail/socket_watch.hpp"
#include "platform/os_error.hpp"

namespace ostrel::platform {

namespace {

class EpollWatch final : public SocketWatch {
public:
    explicit EpollWatch(Fd epoll) : epoll_(std::move(epoll)) {}

    Result<> watch(Socket socket, bool in, bool out) override {
        epoll_event event{};
        event.events = (in ? EPOLLIN : 0u) | (out ? EPOLLOUT : 0u);
        event.data.fd = static_cast<int>(socket);
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, event.data.fd, &event) == 0) return {};
        if (errno == ENOENT && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, event.data.fd, &event) == 0) return {};
        return last_os_error();
    }

    void forget(Socket socket) override {
        // A closed descriptor has left the set already.
        (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, static_cast<int>(socket), nullptr);
    }

    void fill(WaitSource::Interest& interest) override {
        interest.fd = epoll_.get();
        interest.events = POLLIN;
    }

    std::span<const Ready> ready() override {
        std::array<epoll_event, 8> events{};
        int count = 0;
        do {
            count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 0);
        } while (count < 0 && errno == EINTR);
        ready_.clear();
        for (int i = 0; i < count; ++i) {
            const std::uint32_t got = events[static_cast<std::size_t>(i)].events;
            ready_.push_back({static_cast<Socket>(events[static_cast<std::size_t>(i)].data.fd),
                              (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0, (got & (EPOLLOUT | EPOLLERR)) != 0});
        }
        return ready_;
    }

private:
    Fd epoll_;
    std::vector<Ready> ready_;  // kept, so a poll allocates nothing for it
};

}  // namespace

Result<std::unique_ptr<SocketWatch>> SocketWatch::create() {
    Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (epoll.get() < 0) return last_os_error();
    auto watch = std::make_unique<EpollWatch>(std::move(epoll));
    return std::unique_ptr<SocketWatch>(std::move(watch));
}

}  // namespace ostrel::platform
