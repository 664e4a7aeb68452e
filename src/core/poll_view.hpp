// What one poll result looks like to the user: the tray's image, title,
// tooltip and menu, and the console line the watch loop writes on a change.
// Pure: the platform layers only apply these values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/failure_cause.hpp"
#include "core/state_marks.hpp"
#include "core/backend_history.hpp"
#include "core/status_document.hpp"

namespace ostrel {

inline constexpr int icon_side = 16;
// 16 x 16 pixels, R G B A each, rows top to bottom.
using IconImage = std::array<std::uint8_t, icon_side * icon_side * 4>;

// The status image as a value that can be drawn at whatever size a shell
// asks for (a taskbar at 150 %, a 48-pixel panel): the state's colour filling
// the square and the state's shape on it, so that the states differ in light
// and dark, not only in hue; `plain` leaves the shape out (a square of the
// colour alone, as the `plain_icons` setting asks).
struct StatusImage {
    StateMark state = StateMark::offline;
    bool plain = false;
    bool operator==(const StatusImage&) const = default;
};

// The largest side drawn; a bigger request gets an empty image.
inline constexpr int max_icon_side = 256;

inline constexpr std::string_view initial_tooltip = "Ostrel Status";
inline constexpr std::string_view build_icon_failure = "Failed to build icon";
inline constexpr std::string_view create_tray_failure = "Failed to create tray icon";

// Offline (red) without a document or without a healthy backend, busy
// (amber) when a healthy backend is busy, online (green) otherwise. `status`
// is null for a failed poll.
StatusImage status_image(const RouterStatusDto* status);

// `side` x `side` pixels, R G B A each, rows top to bottom; empty for a side
// outside 1 to max_icon_side.
std::vector<std::uint8_t> draw_icon(const StatusImage& image, int side);

// The status image of a poll at a given side, and at the 16 x 16 of the
// icon object (byte for byte the same as draw_icon at 16).
std::vector<std::uint8_t> render_icon(const RouterStatusDto* status, int side);
IconImage render_icon(const RouterStatusDto* status);

// The drawings of status images made so far, each image at each side once: a
// panel asks for six sides of the same image on every poll, and drawing the
// shapes costs more than the rest of a poll. Bounded: past a few dozen
// drawings (sides that came and went with DPI changes) it starts again.
struct IconDrawings {
    struct Drawn {
        StatusImage image;
        int side = 0;
        std::vector<std::uint8_t> pixels;
    };
    std::vector<Drawn> made;
};
inline constexpr std::size_t max_icon_drawings = 48;
// draw_icon's pixels, drawn only the first time they are asked for.
const std::vector<std::uint8_t>& drawn_icon(IconDrawings& drawings, const StatusImage& image, int side);

// "🔴 Offline", "🟢 Online" or "🟡 Busy (n active)".
std::string status_label(bool healthy, std::uint64_t active_requests);

// What choosing a menu item does. The tray applies it; the watch loop never
// sees it (a quit arrives there as the end of a wait).
enum class MenuAction { none, quit };

struct MenuItem {
    std::string text;
    bool enabled = false;
    MenuAction action = MenuAction::none;
    bool operator==(const MenuItem&) const = default;
};

// The menu's last item, on every menu.
inline const MenuItem quit_item{"Quit Tray", true, MenuAction::quit};

// Everything the tray shows for one poll result, applied in field order.
struct TrayView {
    StatusImage image{};
    std::string title;
    std::string tooltip;
    std::vector<MenuItem> menu;
    bool operator==(const TrayView&) const = default;
};

// The menu's rows of backends, below the status item: at most this many, in
// the order of the card's rows when not all fit, then "… 20 more online".
inline constexpr std::size_t menu_backend_rows = 20;

// How much of a view a tray facility shows, so that composing stops there: a
// router may list thousands of backends, and a tooltip field holds 128 units.
struct ViewExtent {
    // The tooltip's first bytes that can show; a longer text may end anywhere
    // after them (0: the tooltip is never shown, nothing is composed).
    std::size_t tooltip_bytes = SIZE_MAX;
    bool card = true;                  // whether the facility shows a status card
    std::size_t card_rows = SIZE_MAX;  // the card's rows it can show at most
    std::size_t menu_rows = SIZE_MAX;  // the menu's backend rows it shows (at most menu_backend_rows)
    // The tooltip sums the state up (core/summary_tooltip) where the card
    // shows the rest, instead of listing every backend.
    bool summary_tooltip = false;
    bool operator==(const ViewExtent&) const = default;
};

// The whole view; with an extent, its tooltip only as far as it shows. With
// a history stepped with the outcome, the menu's rows say since when.
TrayView compose_view(std::string_view router_url, const PollOutcome& outcome, const ViewExtent& extent = {},
                      const BackendHistory* history = nullptr);
// Its tooltip alone.
std::string view_tooltip(std::string_view router_url, const PollOutcome& outcome, const ViewExtent& extent);

// The menu's status item for a document: "Status: H/N online".
std::string status_item_text(const RouterStatusDto& status);

// ---- The watch loop's console line, written only when the outcome changes --

enum class LastOutcome { none, ok, failed };

struct LogState {
    LastOutcome last_ok = LastOutcome::none;
    std::optional<std::string> last_error;  // present only after a logged failure
    bool operator==(const LogState&) const = default;
};

enum class LogStream { out, err };

struct LogLine {
    LogStream stream = LogStream::out;
    std::string text;  // whole line, with its line feed
    bool operator==(const LogLine&) const = default;
};

struct LogStep {
    std::optional<LogLine> line;  // absent when the outcome is unchanged
    LogState next;
};

LogStep log_step(const LogState& state, std::string_view router_url, const PollOutcome& outcome);

}  // namespace ostrel
