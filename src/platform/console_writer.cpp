// The one console writer of the process: a queue and a thread that empties it.
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/output_queue.hpp"
#include "platform/detail/console_stream.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

// Far more than a day of status changes; a console that takes nothing for
// longer costs a counted gap, not memory.
constexpr std::size_t queue_limit = 256 * 1024;
// At exit: long enough for any console that is being read, short enough
// that one that is not cannot hold the exit for long.
constexpr auto exit_drain_limit = std::chrono::seconds(3);

std::size_t index(Stream stream) { return stream == Stream::out ? 0 : 1; }

struct WriterState {
    std::mutex mutex;
    std::condition_variable changed;
    OutputQueue queue{queue_limit};
    bool writing = false;  // a text has left the queue and is being written
    bool stopping = false;
    std::array<std::optional<Error>, 2> failure;

    bool idle() const { return queue.empty() && !writing; }
};

void run_writer(const std::shared_ptr<WriterState>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        std::optional<QueuedText> next = state->queue.pop();
        if (!next) return;  // stopping, and nothing left
        const Stream stream = next->stream == OutputStream::out ? Stream::out : Stream::err;
        // After a failed write nothing more goes to that stream.
        if (!state->failure[index(stream)]) {
            state->writing = true;
            lock.unlock();
            Result<> written = write_stream(stream, next->text);
            lock.lock();
            state->writing = false;
            if (!written.ok()) state->failure[index(stream)] = written.error();
        }
        state->changed.notify_all();
    }
}

class ConsoleWriter {
public:
    // The thread shares the state, so a thread still blocked in a write when
    // the process ends never touches freed memory.
    ConsoleWriter() : state_(std::make_shared<WriterState>()), thread_([state = state_] { run_writer(state); }) {}

    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    ~ConsoleWriter() {
        const bool drained = drain_at_exit();
        {
            const std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->changed.notify_all();
        if (drained) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    Result<> push(Stream stream, std::string_view utf8) {
        {
            const std::lock_guard lock(state_->mutex);
            if (auto& failed = state_->failure[index(stream)]) return *failed;
            state_->queue.push(stream == Stream::out ? OutputStream::out : OutputStream::err, std::string(utf8));
        }
        state_->changed.notify_all();
        return {};
    }

    Result<> failure(Stream stream) {
        const std::lock_guard lock(state_->mutex);
        if (auto& failed = state_->failure[index(stream)]) return *failed;
        return {};
    }

    bool flush(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        const auto idle = [&] { return state_->idle(); };
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            state_->changed.wait(lock, idle);
            return true;
        }
        return state_->changed.wait_until(lock, deadline, idle);
    }

    // One bound for the whole exit: the program's own drain and this
    // writer's at process exit share the deadline.
    bool drain_at_exit() {
        if (!exit_deadline_) exit_deadline_ = std::chrono::steady_clock::now() + exit_drain_limit;
        return flush(*exit_deadline_);
    }

private:
    std::shared_ptr<WriterState> state_;
    std::thread thread_;
    std::optional<std::chrono::steady_clock::time_point> exit_deadline_;  // the main thread's only
};

// Made at the first text and ended at process exit (with the bounded drain).
ConsoleWriter& writer() {
    static ConsoleWriter the_writer;
    return the_writer;
}

}  // namespace

Result<> write_console(Stream stream, std::string_view utf8) { return writer().push(stream, utf8); }

Result<> console_failure(Stream stream) { return writer().failure(stream); }

bool flush_console(std::chrono::steady_clock::time_point deadline) { return writer().flush(deadline); }

bool drain_console_at_exit() { return writer().drain_at_exit(); }

}  // namespace ostrel::platform
