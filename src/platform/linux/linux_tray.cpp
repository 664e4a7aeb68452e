// The Linux desktop's tray: a StatusNotifierItem (linux_sni_item) with a
// com.canonical.dbusmenu menu (linux_dbusmenu) on the session bus, and
// desktop notifications (linux_notifications). The bus is served inside the
// program's one wait, so the menu answers while a request is under way.
// Without a session bus the null tray takes over; without a tray host the
// item waits on the bus and registers as soon as one appears (a panel that
// starts or restarts).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sni_view.hpp"
#include "platform/detail/linux_bus.hpp"
#include "platform/detail/linux_dbusmenu.hpp"
#include "platform/detail/linux_notifications.hpp"
#include "platform/detail/linux_sni_item.hpp"
#include "platform/detail/null_tray.hpp"
#include "platform/tray.hpp"
#include "platform/wait_sources.hpp"

namespace ostrel::platform {

namespace {

class SniImage final : public TrayImage {
public:
    SniImage(SniPixmaps pixmaps, std::string accessible_desc)
            : pixmaps(std::move(pixmaps)), accessible_desc(std::move(accessible_desc)) {}
    SniPixmaps pixmaps;
    std::string accessible_desc;
};

class SniMenu final : public TrayMenu {
public:
    Result<> append(const MenuItem& item) override {
        items.push_back(item);
        return {};
    }
    std::vector<MenuItem> items;
};

SniImage& sni_image(TrayImage& image) { return static_cast<SniImage&>(image); }

// The item, its menu and the notices on one connection, served as a wait source.
class SniIcon final : public TrayIcon, public WaitSource {
public:
    static Result<std::unique_ptr<TrayIcon>> create(Bus bus, std::string_view tooltip, SniImage& image) {
        auto icon = std::unique_ptr<SniIcon>(new SniIcon(std::move(bus), tooltip, image));
        // The menu is there before the item tells a host where to find it.
        if (auto attached = icon->menu_.attach(icon->bus_); !attached.ok()) return attached.error();
        if (auto attached = icon->notifications_.attach(); !attached.ok()) return attached.error();
        if (auto attached = icon->item_.attach(icon->bus_, DbusMenu::path); !attached.ok()) {
            return attached.error();
        }
        icon->item_.on_activate([raw = icon.get()] { raw->show_status(); });
        icon->registration_.emplace(*icon);
        return std::unique_ptr<TrayIcon>(std::move(icon));
    }

    ~SniIcon() override {
        registration_.reset();
        bus_.reset();  // the item and its menu leave the bus
    }

    Result<> set_image(std::unique_ptr<TrayImage> image) override {
        SniImage& sni = sni_image(*image);
        item_.set_image(std::move(sni.pixmaps), std::move(sni.accessible_desc));
        return {};
    }
    void set_title(std::string_view title) override { item_.set_title(title); }
    Result<> set_tooltip(std::string_view tooltip) override {
        item_.set_tooltip(tooltip);
        return {};
    }
    // Before the tooltip: its NewToolTip announces the card too.
    void set_card(const StatusCard& card) override {
        SniToolTip tip = sni_card_tool_tip(card);
        status_notice_ = sni_status_notice(tip, card.changes);
        item_.set_card_tool_tip(std::move(tip));
    }
    // The tooltip is the card without its times: nothing to do.
    void set_card_times(const StatusCard&) override {}
    void set_menu(std::unique_ptr<TrayMenu> menu) override {
        menu_.replace(std::move(static_cast<SniMenu&>(*menu).items));
    }
    NoticeFate notify(std::string_view title, std::string_view text) override {
        return notifications_.notify(title, text, notice_image());
    }
    NoticeNews notice_news() override { return notifications_.news(); }
    Result<> placement() const override { return {}; }

    Interest interest() override {
        // The presenter's updates of one poll are all in before the wait.
        item_.announce();
        Interest interest;
        const SdBus& sd = bus_.sd();
        interest.fd = sd.get_fd(bus_.get());
        const int events = sd.get_events(bus_.get());
        interest.events = events > 0 ? static_cast<short>(events) : 0;
        std::uint64_t usec = 0;
        if (sd.get_timeout(bus_.get(), &usec) >= 0 && usec != UINT64_MAX) {
            // sd-bus counts on CLOCK_MONOTONIC, the steady clock's own.
            interest.wake = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::microseconds(usec)));
        }
        return interest;
    }

    std::optional<WaitEnd> dispatch(const Woken&) override {
        for (;;) {
            const int r = bus_.sd().process(bus_.get(), nullptr);
            if (r < 0) {
                // The session bus went away (the session ends): keep watching
                // on the console, with nothing left to serve.
                item_.detach();
                menu_.detach();
                notifications_.detach();
                registration_.reset();
                break;
            }
            if (r == 0 || menu_.quit_requested()) break;
        }
        if (menu_.quit_requested()) return WaitEnd::quit;
        return std::nullopt;
    }

private:
    SniIcon(Bus bus, std::string_view tooltip, SniImage& image)
            : bus_(std::move(bus)),
              item_(tooltip, std::move(image.pixmaps), std::move(image.accessible_desc)),
              notifications_(bus_) {}

    // A left click's answer on the hosts that call Activate for it: the
    // status, as the tooltip tells it with the latest changes, in a notice
    // with the state's image.
    void show_status() {
        const SniToolTip status = status_notice_ ? *status_notice_ : item_.status();
        notifications_.notify_status(status.title, status.text, notice_image());
    }

    // The largest of the state's images: a daemon shows it at 32 to 64 pixels.
    SniPixmap notice_image() const {
        const SniPixmaps& images = item_.image();
        return images.empty() ? SniPixmap{} : images.back();
    }

    Bus bus_;
    SniItem item_;
    DbusMenu menu_;
    Notifications notifications_;
    std::optional<SniToolTip> status_notice_;  // once there is a card
    std::optional<WaitSourceRegistration> registration_;
};

class SniFacility final : public TrayFacility {
public:
    explicit SniFacility(Bus bus) : bus_(std::move(bus)) {}

    Result<std::unique_ptr<TrayImage>> make_image(std::span<const std::uint8_t> rgba, int width, int height) override {
        if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
            return Error{"image size does not match its pixels"};
        }
        // An image of pixels alone says nothing of a state: only the program's name.
        return std::unique_ptr<TrayImage>(
            std::make_unique<SniImage>(SniPixmaps{{argb32_pixmap(rgba), width, height}}, "Ostrel router"));
    }

    // Every size a panel may show (16 to 64 pixels), so no host scales a
    // 16-pixel square up to its panel.
    Result<std::unique_ptr<TrayImage>> make_sized_image(ImageDrawing draw, std::string description) override {
        SniPixmaps pixmaps;
        for (const int side : sni_pixmap_sides) {
            const std::vector<std::uint8_t> rgba = draw(side);
            if (rgba.size() != static_cast<std::size_t>(side) * side * 4)
                return Error{"image size does not match its pixels"};
            pixmaps.push_back({argb32_pixmap(rgba), side, side});
        }
        return std::unique_ptr<TrayImage>(std::make_unique<SniImage>(std::move(pixmaps), std::move(description)));
    }

    Result<std::unique_ptr<TrayIcon>> create_icon(std::string_view tooltip, std::unique_ptr<TrayImage> image) override {
        // The icon takes the connection: the item lives and leaves with it.
        if (!bus_) return Error{"the session bus connection already serves an icon"};
        return SniIcon::create(std::move(bus_), tooltip, sni_image(*image));
    }

    std::unique_ptr<TrayMenu> make_menu() override { return std::make_unique<SniMenu>(); }
    // The card is the tooltip, as many rows as it holds; the tooltip text never shows.
    ViewExtent view_extent() const override { return {0, true, sni_card_rows}; }

private:
    Bus bus_;
};

}  // namespace

void show_ending_notice(std::string_view title, std::string_view text, std::chrono::milliseconds keep) {
    auto opened = open_session_bus();
    if (!opened.ok()) return;  // no desktop: the line on standard error (and in the log) says it all
    const Bus bus = std::move(opened).value();
    const SdBus& sd = bus.sd();
    const StatusImage red = status_image(nullptr);
    const std::vector<std::uint8_t> rgba = draw_icon(red, sni_pixmap_sides.back());
    Notifications notifications(bus);
    notifications.notify(title, text, SniPixmap{argb32_pixmap(rgba), sni_pixmap_sides.back(), sni_pixmap_sides.back()});
    const auto until = std::chrono::steady_clock::now() + keep;
    while (notifications.busy()) {
        const int r = sd.process(bus.get(), nullptr);
        if (r < 0) return;
        if (r > 0) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        pollfd fd{sd.get_fd(bus.get()), static_cast<short>(std::max(sd.get_events(bus.get()), 0)), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
    }
}

std::unique_ptr<TrayFacility> create_tray_facility(std::chrono::milliseconds) {
    auto opened = open_session_bus();
    if (!opened.ok()) {
        // Told to a person at a console; a log or pipe of a server run stays as it was.
        if (::isatty(STDERR_FILENO) == 1) {
            (void)write_console(Stream::err, no_session_bus_notice(opened.error().description));
        }
        return create_null_tray_facility();
    }
    return std::make_unique<SniFacility>(std::move(opened).value());
}

}  // namespace ostrel::platform
