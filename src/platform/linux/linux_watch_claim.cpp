// The claim of the watch on Linux: an exclusive flock on a lock file in the
// user's runtime folder. A newer start that finds the lock held writes a byte
// to the file; the holder watches the file with inotify (a wait source), so
// its wait ends with WaitEnd::taken_over. The file is the user's own (mode
// 0600), so only the same user can ask a watcher to end.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/detail/posix_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/wait_sources.hpp"
#include "platform/watch_claim.hpp"

namespace ostrel::platform {

namespace {

constexpr int knock_interval_ms = 100;

std::string lock_path(const std::string& fallback_folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] == '/' ? runtime : fallback_folder;
    return folder + "/ostrel-tray.lock";
}

class LinuxWatchClaim final : public WatchClaim, public WaitSource {
public:
    LinuxWatchClaim(Fd lock, Fd watch) : lock_(std::move(lock)), watch_(std::move(watch)), registration_(*this) {}

    // Closing the lock file's descriptor releases the lock: a waiting start
    // gets it at once.
    ~LinuxWatchClaim() override = default;

    Interest interest() override {
        // Once asked, every later wait ends at once too.
        return {watch_.get(), POLLIN,
                taken_over_ ? std::chrono::steady_clock::time_point::min() : std::chrono::steady_clock::time_point::max()};
    }

    std::optional<WaitEnd> dispatch() override {
        if (!taken_over_) {
            // Any event on the file is a knock: only a start that found the
            // lock held writes to it.
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(watch_.get(), events, sizeof events);
            if (n > 0) taken_over_ = true;
        }
        if (taken_over_) return WaitEnd::taken_over;
        return std::nullopt;
    }

private:
    Fd lock_;
    Fd watch_;
    bool taken_over_ = false;
    WaitSourceRegistration registration_;
};

}  // namespace

Result<std::unique_ptr<WatchClaim>> claim_watch(const std::string& fallback_folder, std::chrono::milliseconds holder_wait) {
    const std::string path = lock_path(fallback_folder);
    Fd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return last_os_error("the lock file " + path + " could not be opened");

    const auto give_up = std::chrono::steady_clock::now() + holder_wait;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return last_os_error("the lock file " + path + " could not be locked");
        if (std::chrono::steady_clock::now() >= give_up) {
            return Error{"the running ostrel-tray did not end within " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(holder_wait).count()) +
                                   " seconds"};
        }
        // Knocked again each time: a start that got the lock in between must
        // be asked too.
        const char knock = '\n';
        (void)::pwrite(lock.get(), &knock, 1, 0);
        ::poll(nullptr, 0, knock_interval_ms);
    }

    // Watched from the moment the lock is ours; a knock before that was meant
    // for the earlier holder.
    Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch.get() < 0) return last_os_error("the lock file cannot be watched");
    if (::inotify_add_watch(watch.get(), path.c_str(), IN_MODIFY) < 0) {
        return last_os_error("the lock file " + path + " cannot be watched");
    }
    return std::unique_ptr<WatchClaim>(std::make_unique<LinuxWatchClaim>(std::move(lock), std::move(watch)));
}

Result<bool> watcher_running(const std::string& fallback_folder) {
    const std::string path = lock_path(fallback_folder);
    Fd lock(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (lock.get() < 0) {
        if (errno == ENOENT) return false;  // no watcher ever ran in this session
        return last_os_error("the lock file " + path + " could not be opened");
    }
    // A lock we get is let go at once when the descriptor closes; a start
    // that knocks meanwhile waits those few microseconds, as for any holder.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return true;
        return last_os_error("the lock file " + path + " could not be locked");
    }
    return false;
}

}  // namespace ostrel::platform
