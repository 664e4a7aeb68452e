/*
 * Publishes a tray icon on the session bus as a StatusNotifierItem and registers it with the
 * watcher. attach() adds the object, follows the watcher's name and sends the first registration.
 * The setters store new values and mark the item as updated; announce() compares these with what
 * was last announced and emits the signals that apply. The signals carry no values, so a host
 * reads the properties again, and the getters answer from the item's current state.
 */
#include "platform/detail/linux_sni_item.hpp"

#include <unistd.h>

#include "platform/detail/linux_bus.hpp"
#include "platform/platform.hpp"

namespace ostrel::platform {

namespace {

constexpr const char* interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// Each registration in attach() and register_with_watcher() passes `this` as userdata, which makes
// this cast valid in the callbacks.
SniItem& self(void* userdata) { return *static_cast<SniItem*>(userdata); }

// The library's functions, from the item that every callback is given.
const SdBus& sd_of(void* userdata) { return self(userdata).sd(); }

int get_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return append_string(sd_of(userdata), reply, sni_id);
}
int get_category(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return append_string(sd_of(userdata), reply, sni_category);
}
int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return append_string(sd_of(userdata), reply, sni_status);
}
// Shared by the string properties that have no value here; the icon goes out as pixels and not by
// name.
int get_empty_string(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
    return append_string(sd_of(userdata), reply, "");
}
int get_item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
    // The menu is all there is to do: a click on the icon opens it too.
    return sd_of(userdata).message_append(reply, "b", 1);
}
int get_no_pixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
    // An empty array still has to be written, since the reply must hold a value of the property's
    // type.
    return BusWriter{sd_of(userdata), reply}.open('a', "(iiay)").close().r;
}

// SecondaryActivate, ContextMenu and Scroll: the host shows the menu itself.
int on_ignored_call(sd_bus_message* call, void* userdata, sd_bus_error*) {
    return sd_of(userdata).reply_method_return(call, nullptr);
}

}  // namespace

// The title, the icon pixels, the descriptions and the tooltip change while the item is up, so
// they go without the CONST flag; with it, a client could keep an old value. The types that a
// getter appends must match the signature beside it.
const sd_bus_vtable SniItem::vtable[] = {
    bus_vtable_start,
    SD_BUS_PROPERTY("Category", "s", get_category, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_title, 0, 0),
    SD_BUS_PROPERTY("Status", "s", get_status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_empty_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", get_empty_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon_pixmap, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_empty_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_empty_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_no_pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", get_empty_string, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconAccessibleDesc", "s", get_accessible_desc, 0, 0),
    SD_BUS_PROPERTY("AttentionAccessibleDesc", "s", get_accessible_desc, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_ignored_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", on_activate_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_ignored_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", on_ignored_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

Result<> SniItem::attach(const Bus& bus, const char* menu_path) {
    // Only the pointer is kept, and get_menu() reads it later, so the string must outlive the
    // item.
    menu_path_ = menu_path;
    sd_ = &bus.sd();
    // Both registrations keep `this`: the item must not move or go away while the bus can still
    // dispatch to it.
    int r = sd_->add_object_vtable(bus.get(), nullptr, path, interface, vtable, this);
    if (r >= 0) {
        // The match is in place before the first registration, so a watcher that starts in between
        // is not missed. arg0 limits it to the watcher's name; without it, every client that joins
        // or leaves the bus would cause a call.
        r = sd_->add_match(bus.get(), nullptr,
                           "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                           "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                           "arg0='org.kde.StatusNotifierWatcher'",
                           on_watcher_owner_changed, this);
    }
    if (r < 0) return bus_error(r);
    // The name some hosts look for on the bus. The watcher is given the
    // object path: it then takes the sender's unique name as the item's
    // service, which is there before the call and never changes owner, where
    // a host that watches a well-known name can race its own first lookup.
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    (void)sd_->request_name(bus.get(), name.c_str(), 0);
    // Must come before the call below, which does nothing while bus_ is null.
    bus_ = bus.get();
    register_with_watcher();
    return {};
}

// Each poll sets all of them again: only a new value is worth announcing,
// which compares what the hosts see, every byte of it.
void SniItem::set_image(SniPixmaps image, std::string accessible_desc) {
    if (image == image_ && accessible_desc == accessible_desc_) return;
    image_ = std::move(image);
    accessible_desc_ = std::move(accessible_desc);
    updated_ = true;
}

// Like the other setters, this only marks the change. Nothing is sent until announce(), so several
// changes in one poll lead to one round of signals.
void SniItem::set_title(std::string_view title) {
    if (title == title_) return;
    title_ = title;
    updated_ = true;
}

void SniItem::set_tooltip(std::string_view tooltip) {
    if (tooltip == tooltip_) return;
    tooltip_ = tooltip;
    updated_ = true;
}

void SniItem::announce() {
    // With no bus, updated_ stays set, so values stored before attach() are announced by the first
    // call after it.
    if (!bus_ || !updated_) return;
    updated_ = false;
    SniShown now = shown();
    // The comparison is with the last announced snapshot, not the last value set: a title that
    // went from A to B and back to A between two calls sets updated_, yet its snapshot matches the
    // old one.
    const SniSignals signals = sni_signals(announced_, now);
    if (signals.new_icon) emit("NewIcon");
    if (signals.new_title) emit("NewTitle");
    if (signals.new_tool_tip) emit("NewToolTip");
    // Replaced only after the comparison, and kept as the base for the next one.
    announced_ = std::move(now);
}

void SniItem::emit(const char* member) {
    // The null type string means that the signal has no arguments.
    if (bus_) (void)sd_->emit_signal(bus_, path, interface, member, nullptr);
}

// Called by attach() and again when the watcher's name gets a new owner. The call does not wait:
// the reply arrives later in on_registered().
void SniItem::register_with_watcher() {
    if (!bus_) return;
    (void)sd_->call_method_async(bus_, nullptr, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                                 on_registered, this, "s", path);
}

int SniItem::on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    SniItem& item = self(userdata);
    // Any error reply counts as having no host. The flag is not cleared by a later success, so the
    // notice is written at most once for this item, however often the registration is repeated.
    if (item.sd_->message_is_method_error(reply, nullptr) && !item.told_no_host_) {
        item.told_no_host_ = true;
        (void)write_console(Stream::err, no_tray_host_notice);
    }
    return 0;
}

// The signal carries the name, its old owner and its new one. The new owner is empty when the
// watcher leaves the bus, so only its arrival leads to a registration. A signal that cannot be
// read is ignored.
int SniItem::on_watcher_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_of(userdata).message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // A host that starts, or starts again, knows nothing of earlier items.
    if (new_owner != nullptr && new_owner[0] != '\0') self(userdata).register_with_watcher();
    return 0;
}

// A click shows the status: hosts that call Activate for it (Plasma, LXQt,
// MATE) open no menu of their own then.
int SniItem::on_activate_call(sd_bus_message* call, void* userdata, sd_bus_error*) {
    SniItem& item = self(userdata);
    // The callback may be unset, and the call is answered either way. It runs before the reply, so
    // a slow one keeps the host waiting.
    if (item.activated_) item.activated_();
    return item.sd_->reply_method_return(call, nullptr);
}

// Serves both the normal and the attention description, which are the same text.
int SniItem::get_accessible_desc(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                                 sd_bus_error*) {
    return append_string(sd_of(userdata), reply, self(userdata).accessible_desc_);
}

int SniItem::get_title(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
    return append_string(sd_of(userdata), reply, self(userdata).title_);
}

int SniItem::get_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    return sd_of(userdata).message_append(reply, "o", self(userdata).menu_path_);
}

int SniItem::get_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                             sd_bus_error*) {
    BusWriter w{sd_of(userdata), reply};
    w.open('a', "(iiay)");
    // Each image becomes one struct of width, height and pixel bytes. With no image set, the host
    // gets an empty array.
    for (const SniPixmap& image : self(userdata).image_) {
        w.open('r', "iiay").append("ii", image.width, image.height).bytes(image.argb).close();
    }
    return w.close().r;
}

int SniItem::get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*) {
    // Kept in a local so that the c_str() pointers stay valid while the reply is written. The
    // struct's first two fields, an icon name and its pixels, are left empty, and the title and
    // text follow.
    const SniToolTip tip = sni_tool_tip_on_bus(self(userdata).status());
    return BusWriter{sd_of(userdata), reply}
        .open('r', "sa(iiay)ss")
        .append("s", "")
        .open('a', "(iiay)")
        .close()
        .append("ss", tip.title.c_str(), tip.text.c_str())
        .close()
        .r;
}

}  // namespace ostrel::platform
