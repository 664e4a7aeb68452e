// The sockets of a transfer for the main wait's poll(): the socket itself
// while it is the only one (a request on a kept connection, the usual case,
// costs no epoll call at all), else all of them behind one epoll descriptor.
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/detail/posix_fd.hpp"
#include "platform/detail/socket_watch.hpp"
#include "platform/os_error.hpp"

namespace ostrel::platform {

namespace {

class EpollWatch final : public SocketWatch {
public:
    explicit EpollWatch(Fd epoll) : epoll_(std::move(epoll)) {}

    // Noted only: the wait's object is chosen and the set changed before a
    // wait, so a transfer that ends within one call of curl's costs no
    // system call for it.
    Result<> watch(Socket socket, bool in, bool out) override {
        const int fd = static_cast<int>(socket);
        const std::uint32_t events = (in ? EPOLLIN : 0u) | (out ? EPOLLOUT : 0u);
        for (Entry& e : entries_) {
            if (e.fd == fd) {
                e.wanted = events;
                return {};
            }
        }
        entries_.push_back({fd, events, 0, false});
        return {};
    }

    void forget(Socket socket) override {
        const int fd = static_cast<int>(socket);
        std::erase_if(entries_, [&](const Entry& e) {
            if (e.fd != fd) return false;
            // A closed descriptor has left the set already.
            if (e.added) (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
            return true;
        });
    }

    void fill(WaitSource::Interest& interest) override {
        direct_ = entries_.size() == 1 ? entries_.front().fd : -1;
        if (entries_.empty()) return;
        if (direct_ >= 0) {
            // Left in the epoll set, if it was there, until it is forgotten:
            // the set is not watched meanwhile.
            const Entry& e = entries_.front();
            interest.fd = e.fd;
            interest.events = static_cast<short>(((e.wanted & EPOLLIN) != 0 ? POLLIN : 0) |
                                                 ((e.wanted & EPOLLOUT) != 0 ? POLLOUT : 0));
            return;
        }
        for (Entry& e : entries_) {
            if (e.added && e.applied == e.wanted) continue;
            epoll_event event{};
            event.events = e.wanted;
            event.data.fd = e.fd;
            // Should the set refuse it, the transfer's time limit still ends the wait.
            // A descriptor closed and opened again has left the set meanwhile.
            if (::epoll_ctl(epoll_.get(), e.added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, e.fd, &event) == 0 ||
                (e.added && errno == ENOENT && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, e.fd, &event) == 0)) {
                e.added = true;
                e.applied = e.wanted;
            }
        }
        interest.fd = epoll_.get();
        interest.events = POLLIN;
    }

    std::span<const Ready> ready(const WaitSource::Woken& woken) override {
        ready_.clear();
        // Nothing of ours is ready: the wait woke for its time, or for another source.
        if (entries_.empty() || woken.revents == 0) return ready_;
        if (direct_ >= 0) {
            // A closed descriptor (POLLNVAL) is reported both ways, as a failed one is.
            const short r = woken.revents;
            ready_.push_back({static_cast<Socket>(direct_), (r & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0,
                              (r & (POLLOUT | POLLERR | POLLNVAL)) != 0});
            return ready_;
        }
        std::array<epoll_event, 8> events{};
        int count = 0;
        do {
            count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 0);
        } while (count < 0 && errno == EINTR);
        for (int i = 0; i < count; ++i) {
            const std::uint32_t got = events[static_cast<std::size_t>(i)].events;
            ready_.push_back({static_cast<Socket>(events[static_cast<std::size_t>(i)].data.fd),
                              (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0, (got & (EPOLLOUT | EPOLLERR)) != 0});
        }
        return ready_;
    }

private:
    struct Entry {
        int fd = -1;
        std::uint32_t wanted = 0;   // what curl waits for
        std::uint32_t applied = 0;  // what the epoll set holds
        bool added = false;
    };

    Fd epoll_;
    std::vector<Entry> entries_;  // one or two sockets: a list serves
    std::vector<Ready> ready_;    // kept, so a poll allocates nothing for it
    int direct_ = -1;             // the one socket the last fill named itself, if it did
};

}  // namespace

Result<std::unique_ptr<SocketWatch>> SocketWatch::create() {
    Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (epoll.get() < 0) return last_os_error();
    auto watch = std::make_unique<EpollWatch>(std::move(epoll));
    return std::unique_ptr<SocketWatch>(std::move(watch));
}

}  // namespace ostrel::platform
