// The lines waiting for the console writer: kept whole and in the order they
// were printed, within a bound, so a console that is not being read (a mouse
// selection in a console window, a pipe nobody reads) costs a counted gap in
// the output instead of unbounded memory or a blocked watch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class OutputStream { out, err };

struct QueuedText {
    OutputStream stream = OutputStream::out;
    std::string text;
    bool operator==(const QueuedText&) const = default;
};

// "[ostrel-tray: N lines dropped: output not being read]" and a line feed.
std::string dropped_lines_notice(std::uint64_t count);

class OutputQueue {
public:
    // At most `byte_limit` bytes of text wait; an empty queue takes any text whole.
    explicit OutputQueue(std::size_t byte_limit) : byte_limit_(byte_limit) {}

    // Queues the text, or counts it as dropped when it does not fit. The first
    // text of a stream that fits after some of that stream's were dropped
    // comes after the drop notice for them.
    void push(OutputStream stream, std::string text);
    std::optional<QueuedText> pop();

    bool empty() const { return texts_.empty(); }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t byte_limit_;
    std::size_t bytes_ = 0;
    std::deque<QueuedText> texts_;
    std::array<std::uint64_t, 2> dropped_{};
};

}  // namespace ostrel
