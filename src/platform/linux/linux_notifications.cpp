#include "platform/detail/linux_notifications.hpp"

#include <cstdlib>

#include "core/status_notifier.hpp"
#include "platform/detail/linux_bus.hpp"

namespace ostrel::platform {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object = "/org/freedesktop/Notifications";

}  // namespace

void Notifications::notify(std::string_view title, std::string_view text) {
    if (!bus_) return;
    // Only the newest waits: an older one that never went out is stale.
    pending_ = Notice{std::string(title), std::string(text)};
    send_next();
}

void Notifications::send_next() {
    if (in_flight_ || !pending_ || !bus_) return;
    if (!capabilities_known_) {
        in_flight_ = sd_bus_call_method_async(bus_, nullptr, service, object, service, "GetCapabilities",
                                              on_capabilities, this, "") >= 0;
        if (!in_flight_) pending_.reset();
        return;
    }
    Notice notice = std::move(*pending_);
    pending_.reset();
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, service, object, service, "Notify") < 0) return;
    Message call(raw);
    // The text comes from the router: markup in it stays text.
    const std::string body = body_markup_ ? notification_markup_escape(notice.text) : notice.text;
    const std::string app(notification_app_name);
    BusWriter w{raw};
    w.append("susss", app.c_str(), replaces_id_, "", notice.title.c_str(), body.c_str())
        .open('a', "s").close()
        .open('a', "{sv}").close()
        .append("i", -1);
    if (w.r < 0) return;
    in_flight_ = sd_bus_call_async(bus_, nullptr, raw, on_notified, this, 0) >= 0;
}

int Notifications::on_capabilities(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Notifications*>(userdata);
    self->in_flight_ = false;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        // No notification daemon: the notice is dropped, and the next one
        // asks again (a daemon may have started since).
        self->pending_.reset();
        return 0;
    }
    char** capabilities = nullptr;
    if (sd_bus_message_read_strv(reply, &capabilities) >= 0 && capabilities != nullptr) {
        for (char** c = capabilities; *c != nullptr; ++c) {
            if (std::string_view(*c) == "body-markup") self->body_markup_ = true;
            std::free(*c);
        }
        std::free(capabilities);
    }
    self->capabilities_known_ = true;
    self->send_next();
    return 0;
}

int Notifications::on_notified(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Notifications*>(userdata);
    self->in_flight_ = false;
    std::uint32_t id = 0;
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "u", &id) >= 0) {
        self->replaces_id_ = id;
    } else {
        self->capabilities_known_ = false;  // the daemon went away: ask the next one
    }
    self->send_next();
    return 0;
}

}  // namespace ostrel::platform
