#include "platform/detail/linux_notifications.hpp"

#include <cstdlib>

#include "core/status_notifier.hpp"
#include "platform/detail/linux_bus.hpp"

namespace ostrel::platform {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object = "/org/freedesktop/Notifications";

// The image-data hint's pixels: rows of R G B A, from the item's A R G B.
std::vector<std::uint8_t> rgba_of(const SniPixmap& image) {
    std::vector<std::uint8_t> rgba(image.argb.size());
    for (std::size_t i = 0; i + 3 < image.argb.size(); i += 4) {
        rgba[i] = image.argb[i + 1];
        rgba[i + 1] = image.argb[i + 2];
        rgba[i + 2] = image.argb[i + 3];
        rgba[i + 3] = image.argb[i];
    }
    return rgba;
}

}  // namespace

void Notifications::notify(std::string_view title, std::string_view text, const SniPixmap& image) {
    if (!bus_) return;
    // Only the newest waits: an older one that never went out is stale.
    pending_ = Notice{std::string(title), std::string(text), image};
    send_next();
}

void Notifications::send_next() {
    if (in_flight_ || !pending_ || !bus_) return;
    if (!capabilities_known_) {
        in_flight_ = sd_.call_method_async(bus_, nullptr, service, object, service, "GetCapabilities", on_capabilities,
                                           this, "") >= 0;
        if (!in_flight_) pending_.reset();
        return;
    }
    Notice notice = std::move(*pending_);
    pending_.reset();
    sd_bus_message* raw = nullptr;
    if (sd_.message_new_method_call(bus_, &raw, service, object, service, "Notify") < 0) return;
    const Message call = owned_message(sd_, raw);
    // The text comes from the router: markup in it stays text.
    const std::string body = body_markup_ ? notification_markup_escape(notice.text) : notice.text;
    const std::string app(notification_app_name);
    const std::string app_icon(notification_app_icon);
    BusWriter w{sd_, raw};
    w.append("susss", app.c_str(), replaces_id_, app_icon.c_str(), notice.title.c_str(), body.c_str()).open('a', "s").close();
    // Hints: normal urgency (a daemon may hold low ones back), the program's
    // name for the daemon's rules, and the state's image beside the text.
    w.open('a', "{sv}");
    w.open('e', "sv").append("s", "urgency").open('v', "y").append("y", std::uint8_t{1}).close().close();
    w.open('e', "sv").append("s", "desktop-entry").open('v', "s").append("s", app.c_str()).close().close();
    if (notice.image.width > 0 && notice.image.height > 0) {
        w.open('e', "sv").append("s", "image-data").open('v', "(iiibiiay)").open('r', "iiibiiay");
        w.append("iiibii", notice.image.width, notice.image.height, notice.image.width * 4, 1, 8, 4);
        w.bytes(rgba_of(notice.image)).close().close().close();
    }
    w.close().append("i", -1);
    if (w.r < 0) return;
    in_flight_ = sd_.call_async(bus_, nullptr, raw, on_notified, this, 0) >= 0;
}

int Notifications::on_capabilities(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Notifications*>(userdata);
    self->in_flight_ = false;
    if (self->sd_.message_is_method_error(reply, nullptr)) {
        // No notification daemon: the notice is dropped, and the next one
        // asks again (a daemon may have started since).
        self->pending_.reset();
        return 0;
    }
    char** capabilities = nullptr;
    if (self->sd_.message_read_strv(reply, &capabilities) >= 0 && capabilities != nullptr) {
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
    if (!self->sd_.message_is_method_error(reply, nullptr) && self->sd_.message_read(reply, "u", &id) >= 0) {
        self->replaces_id_ = id;
    } else {
        self->capabilities_known_ = false;  // the daemon went away: ask the next one
    }
    self->send_next();
    return 0;
}

}  // namespace ostrel::platform
