// Desktop notifications through org.freedesktop.Notifications: one call at a
// time, so each knows the id of the notice it replaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/detail/linux_bus.hpp"
#include "platform/detail/linux_sni_item.hpp"

namespace ostrel::platform {

class Notifications {
public:
    explicit Notifications(const Bus& bus) : sd_(bus.sd()), bus_(bus.get()) {}
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    // Shows the notice with the state's image, replacing the earlier one;
    // only the newest waits while a call is under way. Without a
    // notification daemon it is dropped.
    void notify(std::string_view title, std::string_view text, const SniPixmap& image);

    // Whether a notice still waits for the daemon's answer.
    bool busy() const { return in_flight_ || pending_.has_value(); }

    // The session bus went away: nothing more is sent.
    void detach() { bus_ = nullptr; }

private:
    struct Notice {
        std::string title;
        std::string text;
        SniPixmap image;
    };

    void send_next();
    static int on_capabilities(sd_bus_message* reply, void* userdata, sd_bus_error*);
    static int on_notified(sd_bus_message* reply, void* userdata, sd_bus_error*);

    const SdBus& sd_;
    sd_bus* bus_;
    std::optional<Notice> pending_;
    bool in_flight_ = false;
    bool capabilities_known_ = false;
    bool body_markup_ = false;
    std::uint32_t replaces_id_ = 0;
};

}  // namespace ostrel::platform
