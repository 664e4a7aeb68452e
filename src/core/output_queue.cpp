/*
 * Holds printed texts in order under one byte bound that both streams share, with a separate drop
 * count for each stream.
 */
#include "core/output_queue.hpp"

#include <utility>

namespace ostrel {

std::string dropped_lines_notice(std::uint64_t count) {
    return "[ostrel-tray: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
           " dropped: output not being read]\n";
}

void OutputQueue::push(OutputStream stream, std::string text) {
    std::uint64_t& dropped = dropped_[static_cast<std::size_t>(stream)];
    std::string notice = dropped > 0 ? dropped_lines_notice(dropped) : std::string();
    // Notice and text are measured together, so both go in or neither does. With a limit of 100
    // and 90 bytes waiting, a 20-byte text is dropped.
    const std::size_t adding = notice.size() + text.size();
    if (!texts_.empty() && bytes_ + adding > byte_limit_) {
        ++dropped;
        return;
    }
    if (!notice.empty()) {
        bytes_ += notice.size();
        texts_.push_back({stream, std::move(notice)});
        dropped = 0;
    }
    // The size is added before the move, which may leave the text empty.
    bytes_ += text.size();
    texts_.push_back({stream, std::move(text)});
}

std::optional<QueuedText> OutputQueue::pop() {
    if (texts_.empty()) return std::nullopt;
    QueuedText next = std::move(texts_.front());
    texts_.pop_front();
    bytes_ -= next.text.size();
    return next;
}

}  // namespace ostrel
