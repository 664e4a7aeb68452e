// The owner of a file descriptor, and writing a whole buffer to one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/os_error.hpp"

namespace ostrel::platform {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    // Assignment closes the descriptor held before and leaves the other side empty.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Gives up ownership without closing: the caller must close the returned descriptor, and the
    // destructor then finds -1 and does nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// write() may take only a part of the buffer: if 4 of 10 bytes go out, the next round sends the
// other 6. An empty buffer succeeds without a call.
inline Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace ostrel::platform
