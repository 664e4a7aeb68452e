/*
 * Turns a poll's outcome into what the user sees: the icon, title, tooltip and menu of a TrayView,
 * and the log line. compose_view branches on the outcome: a document gives counts and backend
 * rows, a failure the offline icon and a short menu. The view carries the icon only as a state;
 * draw_icon makes the pixels for a given side, and drawn_icon keeps them in a cache the caller
 * owns. Nothing is remembered here between calls: log_step gets the last state and returns the
 * next one. The router's address is masked before it goes into a tooltip or log line composed
 * here.
 */
#include "core/poll_view.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/backend_rows.hpp"
#include "core/shown_text.hpp"
#include "core/status_card.hpp"
#include "core/summary_tooltip.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

// A null status stands for a failed poll. One healthy backend with active requests decides at
// once, so the order of the list does not matter; requests on an unhealthy one do not count. An
// empty list is offline.
StateMark icon_state(const RouterStatusDto* status) {
    if (status == nullptr) return StateMark::offline;
    bool any_healthy = false;
    for (const BackendStatusDto& b : status->backends) {
        if (!b.healthy) continue;
        if (b.active_requests > 0) return StateMark::busy;
        any_healthy = true;
    }
    return any_healthy ? StateMark::online : StateMark::offline;
}

// Whether the point (x, y), in sixteenths of the side, lies on a stroke.
bool on_stroke(const MarkStroke& s, float x, float y) {
    // The far edges are left out, so a box from 4 to 8 covers exactly the pixels 4 to 7 at a side
    // of 16, and two boxes that share an edge never both claim a point.
    if (s.kind == MarkStroke::Kind::box) return x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1;
    if (s.kind != MarkStroke::Kind::line) return false;
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float length2 = dx * dx + dy * dy;
    // Where along the line the nearest point lies, 0 at its start and 1 at its end. The clamp
    // gives the line round ends; a line of no length becomes a dot instead of a division by zero.
    const float t = length2 > 0 ? std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / length2, 0.0f, 1.0f) : 0.0f;
    const float ex = x - (s.x0 + t * dx), ey = y - (s.y0 + t * dy);
    // Distance and half the width are compared as squares, which saves the root.
    return ex * ex + ey * ey <= s.width * s.width / 4;
}

// Samples per pixel along each axis: a pixel's cover in sixteenths smooths the
// edges of lines. A box's edges on pixel edges cover whole pixels or none.
constexpr int samples = 4;

// The shape in the mark's ink over the filled square, within the strokes' bounds.
void draw_shape(std::vector<std::uint8_t>& pixels, int side, const StateMarkInfo& mark) {
    // The bounds start inside out, so that a stroke within the square sets all four.
    float left = 16, top = 16, right = 0, bottom = 0;
    for (const MarkStroke& s : mark.shape) {
        if (s.kind == MarkStroke::Kind::none) continue;
        // A line reaches half its width beyond its end points; without the pad its rim would be
        // cut off. A box ends at its edges.
        const float pad = s.kind == MarkStroke::Kind::line ? s.width / 2 : 0;
        left = std::min({left, s.x0 - pad, s.x1 - pad});
        top = std::min({top, s.y0 - pad, s.y1 - pad});
        right = std::max({right, s.x0 + pad, s.x1 + pad});
        bottom = std::max({bottom, s.y0 + pad, s.y1 + pad});
    }
    const float scale = static_cast<float>(side) / 16;  // pixels per sixteenth
    // The cast drops the fraction, so a pixel of margin is kept on both sides; `last` adds two
    // because the loops stop before it. At side 32 an edge at 5.25 falls on 10.5: `first` gives 9,
    // `last` 12. The clamp keeps the loops inside the buffer.
    const auto first = [&](float at) { return std::clamp(static_cast<int>(at * scale) - 1, 0, side); };
    const auto last = [&](float at) { return std::clamp(static_cast<int>(at * scale) + 2, 0, side); };
    for (int y = first(top); y < last(bottom); ++y) {
        for (int x = first(left); x < last(right); ++x) {
            int cover = 0;  // of samples * samples
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // The middle of a sample, back in sixteenths: at side 32, pixel 3 and sample 0
                    // give 3.125 / 2 = 1.5625.
                    const float px = (x + (sx + 0.5f) / samples) / scale;
                    const float py = (y + (sy + 0.5f) / samples) / scale;
                    // A sample counts once even where strokes cross, so the cover never exceeds 16
                    // and the mix below stays within a byte.
                    cover += std::any_of(mark.shape.begin(), mark.shape.end(),
                                         [&](const MarkStroke& s) { return on_stroke(s, px, py); });
                }
            }
            if (cover == 0) continue;
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * side + x) * 4];
            // Only the three colours are mixed; the fourth byte keeps the value of the fill.
            for (std::size_t c = 0; c < 3; ++c) {
                const int full = samples * samples;
                const int mixed = mark.rgba[c] * (full - cover) + mark_ink[c] * cover;
                // Half the divisor is added to round to the nearest: a fill of 0 under ink of 255
                // at a cover of 8 gives (2040 + 8) / 16 = 128.
                pixel[c] = static_cast<std::uint8_t>((mixed + full / 2) / full);
            }
        }
    }
}

std::size_t healthy_count(const RouterStatusDto& status) {
    return static_cast<std::size_t>(
        std::count_if(status.backends.begin(), status.backends.end(), [](const auto& b) { return b.healthy; }));
}

std::string counts(const RouterStatusDto& status) {
    return std::to_string(healthy_count(status)) + "/" + std::to_string(status.backends.size());
}

// status_label's text, appended where it goes: a tooltip holds one per backend.
void append_status_label(std::string& out, bool healthy, std::uint64_t active_requests) {
    if (!healthy) {
        out.append("\U0001F534 Offline");
    } else if (active_requests == 0) {
        out.append("\U0001F7E2 Online");
    } else {
        // The largest 64-bit count has 20 digits, so to_chars always has room and its error needs
        // no check.
        std::array<char, 20> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), active_requests).ptr;
        out.append("\U0001F7E1 Busy (").append(digits.data(), end).append(" active)");
    }
}

std::string document_tooltip(std::string_view router_url, const RouterStatusDto& status, std::size_t shown_bytes) {
    std::string text;
    if (shown_bytes == 0) return text;
    // One allocation for the whole text: a router may list thousands.
    std::size_t size = router_url.size() + 32;
    for (const BackendStatusDto& b : status.backends) {
        // The text below stops growing past the same limit, so room for more would be wasted. The
        // size is an estimate only: a longer text still grows.
        if (size > shown_bytes) break;
        size += b.url.size() + 48;
    }
    text.reserve(size);
    text.append("Router: ").append(mask_password(router_url)).append("\nManaged LLM Endpoints:\n");
    // A line is always appended whole, so the text may pass shown_bytes by the last one; the limit
    // saves work and is no exact cut.
    for (const BackendStatusDto& b : status.backends) {
        // What shows is there: the rest, and the trim at its end, would not show.
        if (text.size() > shown_bytes) return text;
        // A backend's credentials are hidden like the router's own (an
        // address without "@" has none: no copy made for it).
        text.append("\u2022 ");
        if (b.url.find('@') == std::string::npos) {
            text.append(b.url);
        } else {
            text.append(mask_password(b.url));
        }
        // Compared with the address as the document gives it, before masking, since the masked
        // form could differ.
        if (status.preferred_backend && *status.preferred_backend == b.url) text.append(" [Preferred]");
        text.append(": ");
        append_status_label(text, b.healthy, b.active_requests);
        text.append("\n");
    }
    // Trimmed in place, not copied.
    const std::string_view trimmed = trim_whitespace(text);
    // The trimmed view points into `text`, so its offset is taken before anything is erased. The
    // tail goes first: erasing the front would shift the position where the tail begins.
    const auto begin = static_cast<std::size_t>(trimmed.data() - text.data());
    text.erase(begin + trimmed.size());
    text.erase(0, begin);
    return text;
}

// The backends' rows, greyed, problems first when not all fit.
void append_backend_rows(std::vector<MenuItem>& menu, const RouterStatusDto& status, std::size_t rows,
                         const BackendHistory* history) {
    if (rows == 0) return;
    // A history that does not belong to this document counts as none, so compose_row never looks
    // up a backend in the wrong one.
    if (!history_fits(history, status)) history = nullptr;
    std::vector<std::size_t> order;
    const auto mark_at = [&](std::size_t i) {
        return state_of(status.backends[i].healthy, status.backends[i].active_requests);
    };
    // `order` receives the indexes of the backends to list. `shown` then counts the listed ones by
    // state, so the closing line can tell what is left of `all`.
    const StateCounts all = rows_in_room(status.backends.size(), rows, mark_at, order);
    StateCounts shown{};
    CardRow row;  // its buffers serve every row
    for (const std::size_t i : order) {
        compose_row(row, status, i, history);
        ++count_of(shown, row.mark);
        MenuItem item;
        append_card_row_text(item.text, row);
        menu.push_back(std::move(item));
    }
    if (order.size() < status.backends.size()) {
        menu.push_back({"\u2026 " + more_rows_text(all, shown), false});
    }
}

}  // namespace

StatusImage status_image(const RouterStatusDto* status) { return StatusImage{icon_state(status)}; }

std::vector<std::uint8_t> draw_icon(const StatusImage& image, int side) {
    // Checked before the size is computed: a side out of range gives no pixels, and callers must
    // expect an empty result.
    if (side < 1 || side > max_icon_side) return {};
    const StateMarkInfo& mark = state_mark(image.state);
    const std::size_t size = static_cast<std::size_t>(side) * side * mark.rgba.size();
    std::vector<std::uint8_t> pixels(size);
    // One pixel, then the filled part copied onto the rest, doubling each time.
    std::copy(mark.rgba.begin(), mark.rgba.end(), pixels.begin());
    // At side 3 there are 36 bytes: 4, 8, 16 and 32 are filled in turn, and std::min cuts the last
    // copy to the 4 that remain. Source and target never overlap, because a copy starts where the
    // filled part ends.
    for (std::size_t filled = mark.rgba.size(); filled < size; filled *= 2) {
        std::copy_n(pixels.begin(), std::min(filled, size - filled),
                    pixels.begin() + static_cast<std::ptrdiff_t>(filled));
    }
    if (!image.plain) draw_shape(pixels, side, mark);
    return pixels;
}

std::vector<std::uint8_t> render_icon(const RouterStatusDto* status, int side) {
    return draw_icon(status_image(status), side);
}

const std::vector<std::uint8_t>& drawn_icon(IconDrawings& drawings, const StatusImage& image, int side) {
    for (const IconDrawings::Drawn& drawn : drawings.made) {
        if (drawn.side == side && drawn.image == image) return drawn.pixels;
    }
    // A full cache is emptied whole instead of dropping single drawings. That ends the references
    // returned earlier, so a caller must not keep one across calls.
    if (drawings.made.size() >= max_icon_drawings) drawings.made.clear();
    return drawings.made.emplace_back(IconDrawings::Drawn{image, side, draw_icon(image, side)}).pixels;
}

IconImage render_icon(const RouterStatusDto* status) {
    const std::vector<std::uint8_t> pixels = render_icon(status, icon_side);
    IconImage image;
    // IconImage must have room for every byte that icon_side yields, as std::copy does not check
    // the target.
    std::copy(pixels.begin(), pixels.end(), image.begin());
    return image;
}

std::string status_label(bool healthy, std::uint64_t active_requests) {
    std::string label;
    append_status_label(label, healthy, active_requests);
    return label;
}

TrayView compose_view(std::string_view router_url, const PollOutcome& outcome, const ViewExtent& extent,
                      const BackendHistory* history) {
    TrayView view;
    if (const auto* status = std::get_if<RouterStatusDto>(&outcome)) {
        view.image = status_image(status);
        view.title = "Ostrel (" + counts(*status) + ")";
        view.tooltip = view_tooltip(router_url, outcome, extent);
        view.menu = {{status_item_text(*status), false}};
        // The smaller of the caller's room and the menu's own limit holds; 0 leaves just the
        // status line and the quit item.
        append_backend_rows(view.menu, *status, std::min(extent.menu_rows, menu_backend_rows), history);
        view.menu.push_back(quit_item);
    } else {
        view.image = status_image(nullptr);
        view.title = "Ostrel (unreachable)";
        view.tooltip = view_tooltip(router_url, outcome, extent);
        view.menu = {{"Status: error", false}, quit_item};
    }
    return view;
}

std::string view_tooltip(std::string_view router_url, const PollOutcome& outcome, const ViewExtent& extent) {
    if (extent.summary_tooltip) return summary_tooltip(router_url, outcome);
    if (const auto* status = std::get_if<RouterStatusDto>(&outcome)) {
        return document_tooltip(router_url, *status, extent.tooltip_bytes);
    }
    // Here the limit only tells whether a tooltip is wanted: other than 0, the failure's text goes
    // in whole.
    if (extent.tooltip_bytes == 0) return {};
    return "\U0001F534 Cannot get status from " + mask_password(router_url) + "\n" +
           std::get<PollFailure>(outcome).text;
}

std::string status_item_text(const RouterStatusDto& status) { return "Status: " + counts(status) + " online"; }

// Tells changes only. From a state that is not ok yet, the outcomes ok, ok, failure A, A, failure
// B, ok give lines for the first, third, fifth and sixth. The caller must pass `next` back with
// the following poll, or lines repeat.
LogStep log_step(const LogState& state, std::string_view router_url, const PollOutcome& outcome) {
    const auto* failure = std::get_if<PollFailure>(&outcome);
    if (failure == nullptr) {
        if (state.last_ok == LastOutcome::ok) return {std::nullopt, state};
        std::string text;
        text.append("Router [").append(mask_password(router_url)).append("] status OK\n");
        return {LogLine{LogStream::out, std::move(text)}, LogState{LastOutcome::ok, std::nullopt}};
    }
    const std::string& error = failure->text;
    // A failure with another text is told again, even though the router was failing already.
    if (state.last_ok == LastOutcome::failed && state.last_error == error) return {std::nullopt, state};
    std::string text;
    text.append("Router [").append(mask_password(router_url)).append("] status FAILED: ").append(error).append("\n");
    return {LogLine{LogStream::err, std::move(text)}, LogState{LastOutcome::failed, error}};
}

}  // namespace ostrel
