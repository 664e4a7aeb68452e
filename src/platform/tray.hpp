// The notification-area icon and its context menu, as the operating system
// offers them: win32_tray on Windows, the StatusNotifierItem (linux_tray) on
// a Linux desktop, and the null tray, which shows nothing, without one.
// The facility applies what it is given; no rule of the program lives here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/notices.hpp"
#include "core/poll_view.hpp"
#include "core/status_card.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

// An icon image made by the facility; freed with its owner.
class TrayImage {
public:
    virtual ~TrayImage() = default;
};

class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    // A plain item: text, enabled or greyed, and what choosing it does.
    virtual Result<> append(const MenuItem& item) = 0;
};

// The one icon in the notification area; it leaves the area when released.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual Result<> set_image(std::unique_ptr<TrayImage> image) = 0;
    // Windows shows no title: the text is only kept.
    virtual void set_title(std::string_view title) = 0;
    virtual Result<> set_tooltip(std::string_view tooltip) = 0;
    virtual void set_menu(std::unique_ptr<TrayMenu> menu) = 0;
    // A notice beside the icon (a toast or balloon on Windows, a desktop
    // notification on Linux); a later notice replaces the earlier one while
    // that is on show. A notice that cannot be shown is dropped: it is never
    // worth ending the watch for. Says whether it was delivered, or that the
    // answer comes later (notice_news).
    virtual NoticeFate notify(std::string_view title, std::string_view text) = 0;
    // What the facility learnt of notices since it was last asked: the fate
    // of the last one that notify left pending, and whether it can deliver
    // again after it dropped one (a notification service or a taskbar came).
    struct NoticeNews {
        NoticeFate fate = NoticeFate::pending;
        bool deliverable_again = false;
    };
    virtual NoticeNews notice_news() { return {}; }
    // A double click on the icon (or Enter on it) opens this file with the
    // user's program for its type. Where the facility has no such gesture,
    // nothing happens.
    virtual void open_on_activation(std::string path) { (void)path; }
    // The status card of the latest result, with its times: a window beside
    // the icon on Windows, the item's tooltip on Linux. Shown whenever the
    // user asks; where the facility has no card, nothing happens.
    virtual void set_card(const StatusCard& card) { (void)card; }
    // The card last set again, the same but for its times (footer).
    virtual void set_card_times(const StatusCard& card) { set_card(card); }
    // Fails once the icon could not be placed in the notification area after
    // all retries: from then on the tray is of no use.
    virtual Result<> placement() const = 0;
};

class TrayFacility {
public:
    virtual ~TrayFacility() = default;
    // `rgba`: width x height pixels, R G B A each, rows top to bottom.
    virtual Result<std::unique_ptr<TrayImage>> make_image(std::span<const std::uint8_t> rgba, int width,
                                                          int height) = 0;
    // Draws a square image `side` pixels wide in that layout.
    using ImageDrawing = std::function<std::vector<std::uint8_t>(int side)>;
    // The image at each size this shell shows it at, kept with the drawing so
    // that a change of size (a taskbar at another DPI) draws it again, and
    // what it shows in words for a screen reader, where the shell has a
    // place for that. By default the one 16 x 16 image.
    virtual Result<std::unique_ptr<TrayImage>> make_sized_image(ImageDrawing draw, std::string description) {
        (void)description;
        const std::vector<std::uint8_t> pixels = draw(icon_side);
        return make_image(pixels, icon_side, icon_side);
    }
    // The icon with a tooltip and an image, no title and no menu.
    virtual Result<std::unique_ptr<TrayIcon>> create_icon(std::string_view tooltip,
                                                          std::unique_ptr<TrayImage> image) = 0;
    virtual std::unique_ptr<TrayMenu> make_menu() = 0;
    // How much of the tooltip and the card this facility shows; nothing
    // beyond it is composed. By default all of both.
    virtual ViewExtent view_extent() const { return {}; }
};

// The facility of this platform. At logon the taskbar may not exist yet: an
// icon the notification area refuses is offered again every second, and its
// placement fails only after `taskbar_wait`.
std::unique_ptr<TrayFacility> create_tray_facility(std::chrono::milliseconds taskbar_wait = std::chrono::minutes(2));

// The notice of a start that ends without an icon of its own (a background
// start that refuses or fails), in the red of a router that is not watched.
// Windows: an icon of its own for the notice, kept until the notice closes
// (NIN_BALLOONHIDE, NIN_BALLOONTIMEOUT, NIN_BALLOONUSERCLICK) or `keep` has
// passed, as it waits that long for a notification area at logon. Linux: a
// desktop notification, sent once a notification daemon answers (none on a
// system without a session bus). Returns when done; a notice that cannot be
// shown is dropped.
void show_ending_notice(std::string_view title, std::string_view text,
                        std::chrono::milliseconds keep = std::chrono::seconds(10));

#ifdef _WIN32
// A text as a fixed field of the shell takes it: whole when it fits
// `field_units` UTF-16 units (terminator included), else cut there without
// splitting a surrogate pair.
std::u16string shell_field(std::string_view utf8, std::size_t field_units);
// The tooltip's field holds 128 units; a notice's title 64 and its text 256.
std::u16string shell_tooltip(std::string_view utf8);
// The facility with the taskbar's DPI measured by `taskbar_dpi` (tests stand
// in for a taskbar whose DPI changes), each time the icon is drawn.
using TaskbarDpi = std::function<unsigned()>;
std::unique_ptr<TrayFacility> create_tray_facility(std::chrono::milliseconds taskbar_wait, TaskbarDpi taskbar_dpi);
#endif

}  // namespace ostrel::platform
