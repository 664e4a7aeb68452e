// What only Linux (glibc and /proc) offers the process.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "core/text.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    // Fixed thresholds: glibc would otherwise raise them after each large
    // free and keep whatever the biggest body ever was. A poll's usual
    // blocks, up to a few megabytes for a router with thousands of backends,
    // come from the heap and stay there for the next poll (handing them back
    // costs a page fault per page on every poll); anything larger is mapped
    // for itself and goes back to the system as soon as it is freed.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

std::optional<std::string> executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return utf8_lossy(buffer);
        }
        buffer.resize(buffer.size() * 2);  // possibly cut short: try again with more room
    }
}

}  // namespace ostrel::platform
