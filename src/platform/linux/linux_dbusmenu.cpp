/*
 * Serves a list of menu items over D-Bus and turns a click on a quit item into a flag for the
 * program to read. attach() sets the function table that the callbacks and message writers go
 * through, and the connection that signals are sent on; replace() may run earlier and then just
 * stores the items. After that, replace() tells hosts that the layout or single items changed, and
 * their calls read the same list. Ids are positions in that list plus one, so an id means
 * something only for the current items. Properties sent in bulk, in a reply or a signal, come from
 * one writer, append_properties().
 */
#include "platform/detail/linux_dbusmenu.hpp"

#include <cstdlib>
#include <cstring>

#include "core/sni_view.hpp"
#include "platform/detail/linux_bus.hpp"

namespace ostrel::platform {

namespace {

constexpr const char* interface = "com.canonical.dbusmenu";

// The cast holds because attach() registers the menu itself as userdata and the property entries
// of the vtable have offset 0, which sd-bus adds to that pointer.
DbusMenu& self(void* userdata) { return *static_cast<DbusMenu*>(userdata); }
// The library's functions, from the menu that every callback is given.
const SdBus& sd_of(void* userdata) { return self(userdata).sd(); }

// An empty list asks for every property, so a caller that passes {} gets them all; otherwise only
// an exact name counts.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
    if (names.empty()) return true;
    for (const std::string& n : names) {
        if (n == name) return true;
    }
    return false;
}

// Appends the string array at the message's read position to `names`. sd-bus hands over the array
// and each string in it as separate allocations, so both are freed here. An empty array may leave
// `strv` null, which the loop allows for.
int read_names(const SdBus& sd, sd_bus_message* m, std::vector<std::string>& names) {
    char** strv = nullptr;
    const int r = sd.message_read_strv(m, &strv);
    if (r < 0) return r;
    for (char** s = strv; s != nullptr && *s != nullptr; ++s) {
        names.emplace_back(*s);
        std::free(*s);
    }
    std::free(strv);
    return 0;
}

// error_setf() fills `error` and gives back a negative errno; returned from a handler, it makes
// sd-bus answer the call with that error.
int reply_unknown_id(const SdBus& sd, sd_bus_error* error, std::int32_t id) {
    return sd.error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item with id %d", static_cast<int>(id));
}

int on_about_to_show(sd_bus_message* call, void* userdata, sd_bus_error*) {
    return sd_of(userdata).reply_method_return(call, "b", 0);  // the layout is always current
}

// Each 0 is the length of an array: no menu needs an update and no id is reported as unknown. The
// ids in the call are not read.
int on_about_to_show_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
    return sd_of(userdata).reply_method_return(call, "aiai", 0, 0);
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return sd_of(userdata).message_append(reply, "u", 3);
}
int get_text_direction(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
    return append_string(sd_of(userdata), reply, "ltr");
}
int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return append_string(sd_of(userdata), reply, "normal");
}
int get_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
    return sd_of(userdata).message_append(reply, "as", 0);
}

}  // namespace

// The signatures must match what the handlers read and append, as sd-bus checks calls against
// them: on_event, for one, takes "isvu" as "is" and then "vu". PROPERTY_CONST promises that a
// value never changes, so a property that could change must not carry it. UNPRIVILEGED lets
// callers in without sd-bus's privilege check.
const sd_bus_vtable DbusMenu::vtable[] = {
    bus_vtable_start,
    SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_text_direction, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_icon_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

Result<> DbusMenu::attach(const Bus& bus) {
    sd_ = &bus.sd();
    // With no slot asked for, the registration lasts as long as the connection, which keeps
    // `this`: the menu must not be destroyed while calls can still be processed.
    const int r = sd_->add_object_vtable(bus.get(), nullptr, path, interface, vtable, this);
    if (r < 0) return bus_error(r);
    // Set only on success, so after a failed first attach replace() sends nothing.
    bus_ = bus.get();
    return {};
}

void DbusMenu::replace(std::vector<MenuItem> items) {
    // Compared before the move below, while items_ still holds the old list.
    const MenuUpdate update = menu_update(items_, items);
    items_ = std::move(items);
    if (update.layout) {
        // Counted even without a bus, so GetLayout reports the number that belongs to the current
        // list. The first layout change makes it 2, and both the signal and the next GetLayout
        // carry 2. Changes of properties alone leave it as it is.
        ++revision_;
        // The 0 is the root's id: the whole tree is to be fetched again.
        if (bus_) (void)sd_->emit_signal(bus_, path, interface, "LayoutUpdated", "ui", revision_, 0);
    } else if (!update.changed.empty() && bus_) {
        // Needs items_ to hold the new list already, as the values are read from there.
        emit_properties_updated(update.changed);
    }
}

// The changed items' label and enabled state; no property is removed.
void DbusMenu::emit_properties_updated(const std::vector<std::int32_t>& ids) {
    sd_bus_message* raw = nullptr;
    if (sd_->message_new_signal(bus_, &raw, path, interface, "ItemsPropertiesUpdated") < 0) return;
    const Message signal = owned_message(*sd_, raw);
    BusWriter w{*sd_, raw};
    w.open('a', "(ia{sv})");
    for (const std::int32_t id : ids) {
        w.open('r', "ia{sv}").append("i", id);
        // append_properties() writes through a BusWriter of its own, so its result is carried over
        // by hand. The check keeps an earlier failure from being overwritten by a later success.
        if (w.r >= 0) w.r = append_properties(raw, id, {});
        w.close();
    }
    w.close().open('a', "(ias)").close();
    if (w.r >= 0) (void)sd_->send(bus_, raw, nullptr);
}

// Writes one item's a{sv}, leaving out names that the item does not have. `id` must be known: it
// is not checked here, and it indexes items_ directly.
int DbusMenu::append_properties(sd_bus_message* m, std::int32_t id, const std::vector<std::string>& names) const {
    BusWriter w{*sd_, m};
    w.open('a', "{sv}");
    if (id == 0) {
        if (wanted(names, "children-display")) {
            w.open('e', "sv").append("s", "children-display").open('v', "s").append("s", "submenu").close().close();
        }
    } else {
        // Id 1 is items_[0], so id 3 reads items_[2].
        const MenuItem& item = items_[static_cast<std::size_t>(id - 1)];
        const std::string label = dbusmenu_label(item.text);
        if (wanted(names, "label")) {
            w.open('e', "sv").append("s", "label").open('v', "s").append("s", label.c_str()).close().close();
        }
        if (wanted(names, "enabled")) {
            w.open('e', "sv").append("s", "enabled").open('v', "b").append("b", item.enabled ? 1 : 0).close().close();
        }
    }
    return w.close().r;
}

// Writes a node as its id, its properties and its children. Only the root has children, so the
// recursion ends after one level whatever the depth: with -1 (no limit) the items get -2 and still
// write an empty array. Depth 0 gives the root alone, 1 the root and its items.
int DbusMenu::append_node(sd_bus_message* m, std::int32_t id, std::int32_t depth,
                          const std::vector<std::string>& names) const {
    BusWriter w{*sd_, m};
    w.open('r', "ia{sv}av").append("i", id);
    if (w.r >= 0) w.r = append_properties(m, id, names);
    w.open('a', "v");
    if (id == 0 && depth != 0) {
        for (std::size_t i = 0; i < items_.size() && w.r >= 0; ++i) {
            // The children are an array of variants, so each node is wrapped in one of its own.
            w.open('v', "(ia{sv}av)");
            if (w.r >= 0) w.r = append_node(m, static_cast<std::int32_t>(i + 1), depth - 1, names);
            w.close();
        }
    }
    return w.close().close().r;
}

// A click on an enabled item does what the item says; everything else is ignored.
void DbusMenu::handle_event(std::int32_t id, std::string_view event) {
    // Id 0 is known but has no item behind it, so it is turned away separately; with three items,
    // id 4 fails known_id(). Both checks must come before the index below.
    if (event != "clicked" || id <= 0 || !known_id(id)) return;
    const MenuItem& item = items_[static_cast<std::size_t>(id - 1)];
    // Only notes the wish: the callback returns normally and the host still gets its reply.
    // Nothing here clears the flag again.
    if (item.enabled && item.action == MenuAction::quit) quit_requested_ = true;
}

int DbusMenu::on_get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const DbusMenu& menu = self(userdata);
    std::int32_t parent = 0;
    std::int32_t depth = 0;
    std::vector<std::string> names;
    const SdBus& sd = *menu.sd_;
    int r = sd.message_read(call, "ii", &parent, &depth);
    if (r >= 0) r = read_names(sd, call, names);
    if (r < 0) return r;
    if (!menu.known_id(parent)) return reply_unknown_id(sd, error, parent);
    sd_bus_message* raw = nullptr;
    r = sd.message_new_method_return(call, &raw);
    if (r < 0) return r;
    const Message reply = owned_message(sd, raw);
    // The revision goes first, as the signature has it, and belongs to the very items written
    // after it, since both are read in the same call.
    r = sd.message_append(raw, "u", menu.revision_);
    if (r >= 0) r = menu.append_node(raw, parent, depth, names);
    if (r < 0) return r;
    // Without a bus given, sd-bus sends the message on the connection it was made for.
    return sd.send(nullptr, raw, nullptr);
}

int DbusMenu::on_get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const DbusMenu& menu = self(userdata);
    const void* ids = nullptr;
    std::size_t size = 0;
    std::vector<std::string> names;
    const SdBus& sd = *menu.sd_;
    int r = sd.message_read_array(call, 'i', &ids, &size);
    if (r >= 0) r = read_names(sd, call, names);
    if (r < 0) return r;
    // `size` counts bytes, not ids: 12 bytes are three ids.
    std::vector<std::int32_t> wanted_ids(size / sizeof(std::int32_t));
    // For an empty array `ids` may be null, which memcpy must not be given even for zero bytes.
    if (size > 0) std::memcpy(wanted_ids.data(), ids, wanted_ids.size() * sizeof(std::int32_t));
    sd_bus_message* raw = nullptr;
    r = sd.message_new_method_return(call, &raw);
    if (r < 0) return r;
    const Message reply = owned_message(sd, raw);
    BusWriter w{sd, raw};
    w.open('a', "(ia{sv})");
    for (const std::int32_t id : wanted_ids) {
        // An unknown id is left out of the answer instead of failing the whole call, unlike in
        // GetLayout and GetProperty.
        if (!menu.known_id(id)) continue;
        w.open('r', "ia{sv}").append("i", id);
        if (w.r >= 0) w.r = menu.append_properties(raw, id, names);
        w.close();
    }
    w.close();
    if (w.r < 0) return w.r;
    return sd.send(nullptr, raw, nullptr);
}

int DbusMenu::on_get_property(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const DbusMenu& menu = self(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    const SdBus& sd = *menu.sd_;
    int r = sd.message_read(call, "is", &id, &name);
    if (r < 0) return r;
    if (!menu.known_id(id)) return reply_unknown_id(sd, error, id);
    if (id == 0 && std::string_view(name) == "children-display") {
        return sd.reply_method_return(call, "v", "s", "submenu");
    }
    if (id > 0) {
        const MenuItem& item = menu.items_[static_cast<std::size_t>(id - 1)];
        if (std::string_view(name) == "label") {
            // The temporary label lives until the end of the full expression, by which time the
            // reply has been built from it.
            return sd.reply_method_return(call, "v", "s", dbusmenu_label(item.text).c_str());
        }
        if (std::string_view(name) == "enabled") return sd.reply_method_return(call, "v", "b", item.enabled ? 1 : 0);
    }
    // Also reached for a property of the wrong kind of node, such as "label" of the root or
    // "children-display" of an item.
    return sd.error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s", name);
}

int DbusMenu::on_event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    DbusMenu& menu = self(userdata);
    std::int32_t id = 0;
    const char* event = nullptr;
    const SdBus& sd = *menu.sd_;
    int r = sd.message_read(call, "is", &id, &event);
    if (r < 0) return r;
    const std::string event_id(event);
    // The event's data and timestamp play no part in what a click does.
    r = sd.message_skip(call, "vu");
    if (r < 0) return r;
    if (!menu.known_id(id)) return reply_unknown_id(sd, error, id);
    menu.handle_event(id, event_id);
    // An empty reply, also for an event that handle_event() ignored, such as a click on a disabled
    // item.
    return sd.reply_method_return(call, nullptr);
}

// Handles the events in order as they are read, so those before a malformed entry have already
// taken effect when the call fails.
int DbusMenu::on_event_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
    DbusMenu& menu = self(userdata);
    const SdBus& sd = *menu.sd_;
    std::vector<std::int32_t> unknown;
    int r = sd.message_enter_container(call, 'a', "(isvu)");
    if (r < 0) return r;
    for (;;) {
        r = sd.message_enter_container(call, 'r', "isvu");
        if (r < 0) return r;
        // 0 means that the array has no further entry.
        if (r == 0) break;
        std::int32_t id = 0;
        const char* event = nullptr;
        r = sd.message_read(call, "is", &id, &event);
        if (r < 0) return r;
        const std::string event_id(event);
        // The rest of the entry must be consumed, as sd-bus refuses to leave a container that has
        // not been read to its end.
        r = sd.message_skip(call, "vu");
        if (r >= 0) r = sd.message_exit_container(call);
        if (r < 0) return r;
        if (menu.known_id(id)) {
            menu.handle_event(id, event_id);
        } else {
            // Unknown ids are collected for the reply while the others still count: with three
            // items, events for 2 and 7 handle 2 and answer [7].
            unknown.push_back(id);
        }
    }
    r = sd.message_exit_container(call);
    if (r < 0) return r;
    sd_bus_message* raw = nullptr;
    r = sd.message_new_method_return(call, &raw);
    if (r < 0) return r;
    const Message reply = owned_message(sd, raw);
    // The length is in bytes, so two ids make 8; with none unknown the host gets an empty array.
    r = sd.message_append_array(raw, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r < 0) return r;
    return sd.send(nullptr, raw, nullptr);
}

}  // namespace ostrel::platform
