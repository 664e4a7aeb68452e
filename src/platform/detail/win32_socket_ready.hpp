// What a watched socket is ready for on Windows, from WSAPoll's answer and the
// network events that WSAEventSelect recorded for it (WSAEnumNetworkEvents).
// Before Windows 10 version 2004 WSAPoll reports nothing at all for a TCP
// connect that failed ("WSAPoll function" on learn.microsoft.com: since
// 2004 it is POLLHUP | POLLERR | POLLWRNORM), the pitfall for which curl
// gave up WSAPoll: a refused connection would show only as the request's
// time running out. FD_CONNECT with an error code is recorded on every
// build, so it counts on its own; curl then finds the error with its own
// check of the socket.
#pragma once

#include <winsock2.h>

#include "platform/detail/socket_watch.hpp"

namespace ostrel::platform {

inline SocketWatch::Ready socket_ready(SocketWatch::Socket socket, short revents, long network_events,
                                       int connect_error) {
    const bool connect_failed = (network_events & FD_CONNECT) != 0 && connect_error != 0;
    const bool closed = (network_events & FD_CLOSE) != 0;
    return {socket, (revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0 || connect_failed || closed,
            (revents & (POLLWRNORM | POLLERR)) != 0 || connect_failed};
}

}  // namespace ostrel::platform
