// The claim of the watch on Linux: an exclusive flock on a lock file in the
// user's runtime folder. The holder writes its kind into the file's first
// bytes; a knock is a line appended to the file, which the holder watches
// with inotify (a wait source). The file is the user's own (mode 0600), so
// only the same user can knock.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/detail/posix_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/wait_sources.hpp"
#include "platform/watch_claim.hpp"

namespace ostrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int knock_interval_ms = 100;
// The holder's kind, padded to a fixed length: knocks follow it.
constexpr std::size_t header_size = 16;
constexpr std::string_view background_header = "background     \n";
constexpr std::string_view console_header = "console        \n";
static_assert(background_header.size() == header_size && console_header.size() == header_size);

constexpr std::string_view reload_knock = "reload\n";
constexpr std::string_view end_knock = "end\n";
constexpr std::string_view take_over_knock = "take-over\n";

std::string lock_path(const std::string& fallback_folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] == '/' ? runtime : fallback_folder;
    return folder + "/ostrel-tray.lock";
}

// Whether some process holds the lock exclusively; a shared lock taken for
// the look is dropped at once.
bool lock_held(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            return false;
        }
        if (errno != EINTR) return errno == EWOULDBLOCK;
    }
}

// The holder's kind from the file's first bytes; a holder that has not
// written them yet counts as a console one.
RunningWatcher holder_kind(int fd) {
    char header[header_size];
    const ssize_t n = ::pread(fd, header, sizeof header, 0);
    if (n == static_cast<ssize_t>(header_size) && std::string_view(header, header_size) == background_header) {
        return RunningWatcher::background;
    }
    return RunningWatcher::console;
}

Result<> knock(int fd, std::string_view line) {
    // One append: concurrent knocks never mix their lines.
    for (;;) {
        if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) return {};
        if (errno != EINTR) return last_os_error("the running ostrel-tray could not be asked");
    }
}

std::string seconds_text(std::chrono::milliseconds wait) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

class LinuxWatchClaim final : public WatchClaim, public WaitSource {
public:
    LinuxWatchClaim(Fd lock, Fd watch, bool background)
            : lock_(std::move(lock)), watch_(std::move(watch)), background_(background), registration_(*this) {}

    // Closing the lock file's descriptor releases the lock: a waiting start
    // gets it at once.
    ~LinuxWatchClaim() override = default;

    Interest interest() override {
        // Once asked to end, every later wait ends at once too; the file is
        // read once at the start for knocks that came before the watch.
        const bool now = ended_.has_value() || unread_;
        return {watch_.get(), POLLIN, now ? Clock::time_point::min() : Clock::time_point::max()};
    }

    std::optional<WaitEnd> dispatch(const Woken&) override {
        if (!ended_) {
            // Here only when inotify has news (or the file was never read),
            // so a poll of the router costs no read of either.
            alignas(inotify_event) char events[4096];
            bool changed = std::exchange(unread_, false);
            while (::read(watch_.get(), events, sizeof events) > 0) changed = true;
            if (changed) read_knocks();
        }
        if (ended_) return ended_;
        if (reload_) {
            reload_ = false;
            return WaitEnd::reload;
        }
        return std::nullopt;
    }

private:
    // Reads the lines appended since the last look; a line still being
    // written is read next time.
    void read_knocks() {
        char buffer[512];
        for (;;) {
            const ssize_t n =
                ::pread(lock_.get(), buffer, sizeof buffer, static_cast<off_t>(read_at_ + pending_.size()));
            if (n <= 0) break;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line = std::string_view(pending_).substr(start, end + 1 - start);
            if (line == end_knock && !ended_) ended_ = WaitEnd::ended;
            if (line == take_over_knock && !background_ && !ended_) ended_ = WaitEnd::taken_over;
            if (line == reload_knock) reload_ = true;
        }
        read_at_ += start;
        pending_.erase(0, start);
    }

    Fd lock_;
    Fd watch_;
    bool background_;
    std::size_t read_at_ = header_size;
    std::string pending_;
    bool unread_ = true;
    std::optional<WaitEnd> ended_;  // taken_over or ended, once asked
    bool reload_ = false;
    WaitSourceRegistration registration_;
};

}  // namespace

RunningWatcher find_watcher(const std::string& fallback_folder) {
    const std::string path = lock_path(fallback_folder);
    Fd lock(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (lock.get() < 0 || !lock_held(lock.get())) return RunningWatcher::none;
    return holder_kind(lock.get());
}

Result<> ask_watcher(const std::string& fallback_folder, WatcherRequest request, std::chrono::milliseconds end_wait) {
    const std::string path = lock_path(fallback_folder);
    Fd lock(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (lock.get() < 0 || !lock_held(lock.get())) return Error{"no ostrel-tray is running"};
    if (auto knocked = knock(lock.get(), request == WatcherRequest::reload ? reload_knock : end_knock); !knocked.ok()) {
        return knocked;
    }
    if (request == WatcherRequest::reload) return {};
    const auto give_up = Clock::now() + end_wait;
    while (lock_held(lock.get())) {
        if (Clock::now() >= give_up) {
            return Error{"the running ostrel-tray did not end within " + seconds_text(end_wait) + " seconds"};
        }
        ::poll(nullptr, 0, knock_interval_ms);
    }
    return {};
}

Result<std::unique_ptr<WatchClaim>> claim_watch(const std::string& fallback_folder, bool background,
                                                bool take_from_console, std::chrono::milliseconds holder_wait) {
    const std::string path = lock_path(fallback_folder);
    // Knocks go through a descriptor of their own, which appends.
    Fd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return last_os_error("the lock file " + path + " could not be opened");
    Fd knocks(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (knocks.get() < 0) return last_os_error("the lock file " + path + " could not be opened");

    const auto give_up = Clock::now() + holder_wait;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return last_os_error("the lock file " + path + " could not be locked");
        // Not ours to end: the caller looks again at who holds it.
        if (!take_from_console || holder_kind(lock.get()) == RunningWatcher::background) {
            return std::unique_ptr<WatchClaim>();
        }
        if (Clock::now() >= give_up) {
            return Error{"the running ostrel-tray did not end within " + seconds_text(holder_wait) + " seconds"};
        }
        // Knocked again each time: a console start that got the lock in
        // between must be asked too.
        if (auto knocked = knock(knocks.get(), take_over_knock); !knocked.ok()) return knocked.error();
        ::poll(nullptr, 0, knock_interval_ms);
    }

    // Knocks meant for an earlier holder go; the kind is written where a
    // knock that comes meanwhile cannot stand before it.
    const std::string_view header = background ? background_header : console_header;
    if (::ftruncate(lock.get(), 0) != 0 ||
        ::pwrite(lock.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        return last_os_error("the lock file " + path + " could not be written");
    }
    Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch.get() < 0) return last_os_error("the lock file cannot be watched");
    if (::inotify_add_watch(watch.get(), path.c_str(), IN_MODIFY) < 0) {
        return last_os_error("the lock file " + path + " cannot be watched");
    }
    return std::unique_ptr<WatchClaim>(
        std::make_unique<LinuxWatchClaim>(std::move(lock), std::move(watch), background));
}

bool runs_without_terminal() {
    // Opening /dev/tty never makes it the controlling terminal; without one
    // it fails (ENXIO).
    Fd tty(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
    return tty.get() < 0;
}


}  // namespace ostrel::platform
