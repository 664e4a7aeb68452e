// The transfer's sockets as the main wait sees them: the one socket itself,
// or several behind the epoll descriptor.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/detail/posix_fd.hpp"
#include "platform/detail/socket_watch.hpp"

namespace ostrel::platform {
namespace {

struct Pair {
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        ours.reset(fds[0]);
        peer.reset(fds[1]);
    }
    SocketWatch::Socket socket() const { return static_cast<SocketWatch::Socket>(ours.get()); }
    Fd ours, peer;
};

std::unique_ptr<SocketWatch> make_watch() {
    auto watch = SocketWatch::create();
    EXPECT_TRUE(watch.ok());
    return std::move(watch).value();
}

// What one poll of the named object reports, as the main wait does it.
WaitSource::Woken poll_once(const WaitSource::Interest& interest) {
    pollfd p{interest.fd, interest.events, 0};
    EXPECT_GE(::poll(&p, 1, 0), 0);
    return {p.revents};
}

TEST(LinuxSocketWatch, OneSocketIsWatchedItselfAndReadFromTheWaitsAnswer) {
    Pair a;
    const auto watch = make_watch();
    ASSERT_TRUE(watch->watch(a.socket(), true, false).ok());
    WaitSource::Interest interest;
    watch->fill(interest);
    EXPECT_EQ(interest.fd, a.ours.get());
    EXPECT_EQ(interest.events, POLLIN);

    // Not ready, or woken for another source: nothing for curl.
    EXPECT_TRUE(watch->ready(poll_once(interest)).empty());

    struct Case {
        short revents;
        bool in, out;
    };
    for (const Case c : {Case{POLLIN, true, false}, Case{POLLOUT, false, true}, Case{POLLHUP, true, false},
                         Case{POLLERR, true, true}, Case{POLLNVAL, true, true}}) {
        const auto ready = watch->ready({c.revents});
        ASSERT_EQ(ready.size(), 1u) << c.revents;
        EXPECT_EQ(ready[0].socket, a.socket());
        EXPECT_EQ(ready[0].in, c.in) << c.revents;
        EXPECT_EQ(ready[0].out, c.out) << c.revents;
    }

    ASSERT_TRUE(watch->watch(a.socket(), true, true).ok());
    watch->fill(interest);
    EXPECT_EQ(interest.events, POLLIN | POLLOUT);
    const auto writable = watch->ready(poll_once(interest));
    ASSERT_EQ(writable.size(), 1u);
    EXPECT_TRUE(writable[0].out);
}

TEST(LinuxSocketWatch, SeveralSocketsAreWatchedBehindOneDescriptorAndTheOneLeftAloneAgain) {
    Pair a, b;
    const auto watch = make_watch();
    ASSERT_TRUE(watch->watch(a.socket(), true, false).ok());
    ASSERT_TRUE(watch->watch(b.socket(), true, false).ok());
    WaitSource::Interest interest;
    watch->fill(interest);
    ASSERT_GE(interest.fd, 0);
    EXPECT_NE(interest.fd, a.ours.get());
    EXPECT_NE(interest.fd, b.ours.get());
    EXPECT_EQ(poll_once(interest).revents, 0);

    ASSERT_EQ(::write(b.peer.get(), "x", 1), 1);
    const auto woken = poll_once(interest);
    EXPECT_NE(woken.revents & POLLIN, 0);
    const auto ready = watch->ready(woken);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].socket, b.socket());
    EXPECT_TRUE(ready[0].in);

    // The ready one forgotten, the other is watched itself again; the set
    // no longer wakes the wait for the one forgotten.
    watch->forget(b.socket());
    watch->fill(interest);
    EXPECT_EQ(interest.fd, a.ours.get());
    EXPECT_EQ(poll_once(interest).revents, 0);

    // Both again: the epoll set holds the earlier one still, and the new one.
    ASSERT_TRUE(watch->watch(b.socket(), true, false).ok());
    watch->fill(interest);
    const auto again = watch->ready(poll_once(interest));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].socket, b.socket());

    watch->forget(a.socket());
    watch->forget(b.socket());
    WaitSource::Interest none;
    watch->fill(none);
    EXPECT_LT(none.fd, 0);
    EXPECT_TRUE(watch->ready({POLLIN}).empty());
}

}  // namespace
}  // namespace ostrel::platform
