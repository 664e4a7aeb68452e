// Desktop notifications through org.freedesktop.Notifications: one call at a
// time, so each knows which notice of ours is on show. A notice replaces
// that one only while it is on show (NotificationClosed tells when it goes);
// after that the next is a new one, which every service pops up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notices.hpp"
#include "platform/detail/linux_bus.hpp"
#include "platform/detail/linux_sni_item.hpp"
#include "platform/tray.hpp"

namespace ostrel::platform {

class Notifications {
public:
    explicit Notifications(const Bus& bus) : sd_(bus.sd()), bus_(bus.get()) {}
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    // Follows the notices' closing and the service's coming and going.
    Result<> attach();

    // The watch's notice, with the state's image: delivered once Notify
    // answers with an id (told by news), dropped without a notification
    // service. Notices go out in the order handed over, one call at a time.
    NoticeFate notify(std::string_view title, std::string_view text, const SniPixmap& image);
    // A notice the user asked for (a left click on the icon): nothing to tell of it.
    void notify_status(std::string_view title, std::string_view text, const SniPixmap& image);
    TrayIcon::NoticeNews news();

    // Whether a notice still waits for the daemon's answer.
    bool busy() const { return in_flight_ || !pending_.empty(); }

    // The session bus went away: nothing more is sent.
    void detach() { bus_ = nullptr; }

private:
    struct Notice {
        std::string title;
        std::string text;
        SniPixmap image;
    };

    // A notice on its way; `handed`: its number among the watch's, 0 for a status notice.
    struct Queued {
        Notice notice;
        std::uint64_t handed = 0;
    };
    static constexpr std::size_t max_pending = 4;

    void queue(Notice notice, std::uint64_t handed);
    void send_next();
    bool send(const Notice& notice);
    void drop_pending();
    void finish(std::uint64_t handed, NoticeFate fate);
    static int on_capabilities(sd_bus_message* reply, void* userdata, sd_bus_error*);
    static int on_notified(sd_bus_message* reply, void* userdata, sd_bus_error*);
    static int on_closed(sd_bus_message* signal, void* userdata, sd_bus_error*);
    static int on_service_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*);

    const SdBus& sd_;
    sd_bus* bus_;
    std::deque<Queued> pending_;
    bool in_flight_ = false;
    std::uint64_t in_flight_handed_ = 0;  // of the notice whose call is under way
    std::uint64_t handed_ = 0;            // the watch's notices handed over so far
    bool capabilities_known_ = false;
    bool body_markup_ = false;
    NoticeOnShow on_show_;
    NoticeFate fate_ = NoticeFate::pending;  // of the watch's last notice, not yet told
    bool dropped_ = false;                   // a watch notice was dropped since a service was last seen
    bool deliverable_again_ = false;         // a service came since then
};

}  // namespace ostrel::platform
