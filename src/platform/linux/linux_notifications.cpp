#include "platform/detail/linux_notifications.hpp"

#include <cstdlib>
#include <deque>
#include <utility>

#include "core/sni_view.hpp"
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

Result<> Notifications::attach() {
    int r = sd_.add_match(bus_, nullptr,
                          "type='signal',path='/org/freedesktop/Notifications',"
                          "interface='org.freedesktop.Notifications',member='NotificationClosed'",
                          on_closed, this);
    if (r >= 0) {
        r = sd_.add_match(bus_, nullptr,
                          "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                          "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                          "arg0='org.freedesktop.Notifications'",
                          on_service_owner_changed, this);
    }
    if (r < 0) return bus_error(r);
    return {};
}

NoticeFate Notifications::notify(std::string_view title, std::string_view text, const SniPixmap& image) {
    if (!bus_) return NoticeFate::dropped;
    queue(Notice{std::string(title), std::string(text), image}, ++handed_);
    return NoticeFate::pending;
}

void Notifications::notify_status(std::string_view title, std::string_view text, const SniPixmap& image) {
    if (!bus_) return;
    queue(Notice{std::string(title), std::string(text), image}, 0);
}

void Notifications::queue(Notice notice, std::uint64_t handed) {
    // In order, so none that was handed over goes unanswered; a queue that
    // grows while the service is slow to answer loses its oldest, stale by then.
    if (pending_.size() == max_pending) {
        finish(pending_.front().handed, NoticeFate::dropped);
        pending_.pop_front();
    }
    pending_.push_back({std::move(notice), handed});
    send_next();
}

TrayIcon::NoticeNews Notifications::news() {
    return {std::exchange(fate_, NoticeFate::pending), std::exchange(deliverable_again_, false)};
}

void Notifications::finish(std::uint64_t handed, NoticeFate fate) {
    if (fate == NoticeFate::dropped) dropped_ = true;
    // The watch asks after the last notice it handed over: an earlier one
    // went to the same service just before it.
    if (handed != 0 && handed == handed_) fate_ = fate;
}

void Notifications::drop_pending() {
    for (const Queued& q : pending_) finish(q.handed, NoticeFate::dropped);
    pending_.clear();
}

void Notifications::send_next() {
    if (in_flight_ || !bus_ || pending_.empty()) return;
    if (!capabilities_known_) {
        in_flight_ = sd_.call_method_async(bus_, nullptr, service, object, service, "GetCapabilities", on_capabilities,
                                           this, "") >= 0;
        if (!in_flight_) drop_pending();
        return;
    }
    const Queued next = std::move(pending_.front());
    pending_.pop_front();
    in_flight_handed_ = next.handed;
    in_flight_ = send(next.notice);
    if (!in_flight_) finish(next.handed, NoticeFate::dropped);
}

bool Notifications::send(const Notice& notice) {
    sd_bus_message* raw = nullptr;
    if (sd_.message_new_method_call(bus_, &raw, service, object, service, "Notify") < 0) return false;
    const Message call = owned_message(sd_, raw);
    // The text comes from the router: markup in it stays text.
    const std::string body = body_markup_ ? notification_markup_escape(notice.text) : notice.text;
    const std::string app(notification_app_name);
    const std::string app_icon(notification_app_icon);
    BusWriter w{sd_, raw};
    w.append("susss", app.c_str(), notice_replaces_id(on_show_), app_icon.c_str(), notice.title.c_str(), body.c_str())
        .open('a', "s")
        .close();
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
    if (w.r < 0) return false;
    return sd_.call_async(bus_, nullptr, raw, on_notified, this, 0) >= 0;
}

int Notifications::on_capabilities(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Notifications*>(userdata);
    self->in_flight_ = false;
    if (self->sd_.message_is_method_error(reply, nullptr)) {
        // No notification daemon: the notices are dropped, and the next one
        // asks again (a daemon may have started since).
        self->drop_pending();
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
    const bool answered =
        !self->sd_.message_is_method_error(reply, nullptr) && self->sd_.message_read(reply, "u", &id) >= 0;
    if (answered) {
        self->on_show_ = notice_answered(self->on_show_, id);
    } else {
        self->capabilities_known_ = false;  // the daemon went away: ask the next one
    }
    self->finish(self->in_flight_handed_, answered ? NoticeFate::delivered : NoticeFate::dropped);
    self->send_next();
    return 0;
}

int Notifications::on_closed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Notifications*>(userdata);
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    if (self->sd_.message_read(signal, "uu", &id, &reason) >= 0) self->on_show_ = notice_closed(self->on_show_, id);
    return 0;
}

int Notifications::on_service_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Notifications*>(userdata);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (self->sd_.message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // Another service (or none) shows nothing of ours, and may read markup otherwise.
    self->on_show_ = {};
    self->capabilities_known_ = false;
    self->body_markup_ = false;
    if (new_owner != nullptr && *new_owner != '\0' && self->dropped_) {
        self->dropped_ = false;
        self->deliverable_again_ = true;
    }
    return 0;
}

}  // namespace ostrel::platform
