// The Linux desktop's tray: a StatusNotifierItem with a com.canonical.dbusmenu
// menu on the session bus (sd-bus), and desktop notifications through
// org.freedesktop.Notifications. The bus is served inside the program's one
// wait, so the menu answers while a request is under way. Without a session
// bus the null stand-in takes over; without a tray host the item waits on the
// bus and registers as soon as one appears (a panel that starts or restarts).
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/status_notifier.hpp"
#include "platform/os_error.hpp"
#include "platform/posix/posix_null_tray.hpp"
#include "platform/wait_sources.hpp"
#include "platform/tray.hpp"

namespace ostrel::platform {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
// get_menu hands this path to the host, and start() exports menu_vtable on it. Both have to use
// the same constant, or the host looks for the menu where no object answers.
constexpr const char* menu_path = "/MenuBar";
// The watcher's interface has the same name as its bus name, so register_with_watcher passes this
// constant for both. The match rule in start() spells the name out again, so a change here has to
// be made there too.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Used both as destination and as interface in the two notification calls.
constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";

// Deleter for the one owning handle of the connection. That handle moves from open_session_bus
// into SniFacility and on into SniIcon, so exactly one of them holds it at a time.
struct BusClose {
    // Pending replies (a menu click's answer) still go out before the item
    // leaves the bus.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

// Drops only the reference held here. sd-bus takes its own reference to a message that is queued
// for sending, so a handler may send a reply and let this run on return.
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd-bus reports failure as a negative errno, while os_error takes the positive code: -2 becomes
// 2. Call it only with r < 0, because a positive value would wrap to a huge unsigned number.
Error bus_error(int negative_errno) { return os_error(static_cast<unsigned long>(-negative_errno)); }

// Pixels in the form the IconPixmap property sends them. The constructor checks nothing;
// SniFacility::make_image has already matched the size to the pixels.
class SniImage final : public TrayImage {
public:
    SniImage(std::vector<std::uint8_t> argb, int width, int height)
        : argb(std::move(argb)), width(width), height(height) {}
    std::vector<std::uint8_t> argb;
    int width;
    int height;
};

// Collects items until set_menu moves them into the icon. The order of append calls fixes the ids
// on the bus: the first item becomes id 1, the second id 2.
class SniMenu final : public TrayMenu {
public:
    std::optional<Error> append(const MenuItem& item) override {
        items.push_back(item);
        return std::nullopt;
    }
    std::vector<MenuItem> items;
};

// Errors of the appending calls below are collected: the first one is
// returned, later ones are skipped (the message is then dropped anyway).
struct Writer {
    // Borrowed: the caller keeps ownership, and several writers may work on the same message one
    // after the other.
    sd_bus_message* m;
    // Zero or more while all is well, otherwise the negative errno of the first failed call.
    // Callers test it once at the end of a chain.
    int r = 0;
    template <typename... Args>
    Writer& append(const char* types, Args... args) {
        // The arguments go through C varargs, so each must fit its type letter exactly: a const
        // char* for s, a 32-bit integer for i or u, an int for b. A std::string has to be passed
        // as c_str().
        if (r >= 0) r = sd_bus_message_append(m, types, args...);
        return *this;
    }
    // Each open needs its own close, innermost first. The contents signature leaves out the
    // brackets of the container itself: a struct (iiay) is opened as 'r' with "iiay".
    Writer& open(char type, const char* contents) {
        if (r >= 0) r = sd_bus_message_open_container(m, type, contents);
        return *this;
    }
    Writer& close() {
        if (r >= 0) r = sd_bus_message_close_container(m);
        return *this;
    }
    Writer& bytes(const std::vector<std::uint8_t>& data) {
        // The length is counted in bytes, which for type y equals the number of elements.
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', data.data(), data.size());
        return *this;
    }
};

// The tray item, its menu and its notifications on one connection. The setters change the state
// here and emit a signal without the new value; the host then reads it back through the getters or
// GetLayout, which run inside dispatch(). A quit click takes the same road: on_event sets a flag
// and dispatch() turns it into WaitEnd::quit. The bus callbacks hold a raw pointer to this object,
// so it must keep its address, and create() therefore puts it on the heap.
class SniIcon final : public TrayIcon, public WaitSource {
public:
    using Created = std::variant<std::unique_ptr<SniIcon>, Error>;

    static Created create(Bus bus, std::string_view tooltip, std::unique_ptr<SniImage> image) {
        auto icon = std::unique_ptr<SniIcon>(new SniIcon(std::move(bus), tooltip, std::move(image)));
        // If start() fails, the icon is destroyed on return and the connection it took over is
        // closed with it.
        if (auto error = icon->start()) return *error;
        return icon;
    }

    ~SniIcon() override {
        // The wait has to let go first, since interest() and dispatch() use bus_ without a null
        // check. bus_ is the first member and would otherwise be destroyed last; resetting it here
        // ends the callbacks while the fields they use still exist.
        registration_.reset();
        bus_.reset();  // the item and its menu leave the bus
    }

    std::optional<Error> set_image(std::unique_ptr<TrayImage> image) override {
        // The cast is unchecked, so the image must come from SniFacility::make_image. It must not
        // be null either, because get_icon_pixmap dereferences it. The new image is stored before
        // the signal invites the host to read it.
        image_.reset(static_cast<SniImage*>(image.release()));
        emit(item_path, item_interface, "NewIcon");
        return std::nullopt;
    }

    void set_title(std::string_view title) override {
        title_ = title;
        emit(item_path, item_interface, "NewTitle");
    }

    std::optional<Error> set_tooltip(std::string_view tooltip) override {
        tooltip_ = tooltip;
        emit(item_path, item_interface, "NewToolTip");
        return std::nullopt;
    }

    void set_menu(std::unique_ptr<TrayMenu> menu) override {
        // Moves the items out of the menu, which must be one from make_menu. Ids are positions in
        // this list, so after the change an id refers to whatever now stands at that place.
        items_ = std::move(static_cast<SniMenu&>(*menu).items);
        ++revision_;
        // The arguments are the new revision and the parent whose children changed; parent 0 is
        // the root, so the host fetches the whole menu again. When the bus is lost the items are
        // still stored, but no signal is sent.
        if (bus_ && !lost_) (void)sd_bus_emit_signal(bus_.get(), menu_path, menu_interface, "LayoutUpdated", "ui", revision_, 0);
    }

    void notify(std::string_view title, std::string_view text) override {
        if (lost_) return;
        // Only the newest waits: an older one that never went out is stale.
        pending_notice_ = Notice{std::string(title), std::string(text)};
        // Sends at once if no call is open. Otherwise the notice stays pending, and the reply
        // handler of the open call sends it.
        send_next_notice();
    }

    std::optional<Error> placement_failure() const override { return std::nullopt; }

    // ---- WaitSource ----------------------------------------------------------
    Interest interest() override {
        Interest interest;
        interest.fd = sd_bus_get_fd(bus_.get());
        const int events = sd_bus_get_events(bus_.get());
        // A negative result is an error code, not a set of poll flags, so it must not reach the
        // events field; 0 then asks for no events.
        interest.events = events > 0 ? static_cast<short>(events) : 0;
        std::uint64_t usec = 0;
        // The value is an absolute time in microseconds, not a span from now. UINT64_MAX means
        // that sd-bus has no deadline, and wake is then left as constructed.
        if (sd_bus_get_timeout(bus_.get(), &usec) >= 0 && usec != UINT64_MAX) {
            // sd-bus counts on CLOCK_MONOTONIC, the steady clock's own.
            interest.wake = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::microseconds(usec)));
        }
        return interest;
    }

    // Runs every bus callback of this class. One sd_bus_process call handles at most one step, so
    // the loop goes on until it returns 0: sd-bus may have read several messages from the socket
    // at once, and those would not make the descriptor readable again.
    std::optional<WaitEnd> dispatch() override {
        for (;;) {
            const int r = sd_bus_process(bus_.get(), nullptr);
            if (r < 0) {
                // The session bus went away (the session ends): keep watching
                // on the console, with nothing left to serve.
                lost_ = true;
                // Ends the watch on the dead connection. bus_ itself stays set, which is why emit,
                // set_menu and notify test lost_ as well.
                registration_.reset();
                break;
            }
            // A quit request stops the loop with messages possibly still queued. The click's own
            // reply has been queued by then, because on_event finishes before sd_bus_process
            // returns.
            if (r == 0 || quit_requested_) break;
        }
        // The flag is not cleared, so any later dispatch reports quit again.
        if (quit_requested_) return WaitEnd::quit;
        return std::nullopt;
    }

private:
    struct Notice {
        std::string title;
        std::string text;
    };

    // Only stores its arguments. The object is not on the bus until start() succeeds, so create()
    // is the way to get a usable icon.
    SniIcon(Bus bus, std::string_view tooltip, std::unique_ptr<SniImage> image)
        : bus_(std::move(bus)), image_(std::move(image)), tooltip_(tooltip) {}

    // Exports the objects first and announces them last, so a host that reacts to the registration
    // finds the item and menu in place. The null slots tie the exports and the match to the
    // connection: they end when it closes.
    std::optional<Error> start() {
        sd_bus* bus = bus_.get();
        // Each table is given this as userdata. All its properties use offset 0, so getters and
        // method handlers receive the same pointer and can cast it back to SniIcon.
        int r = sd_bus_add_object_vtable(bus, nullptr, item_path, item_interface, item_vtable, this);
        if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, menu_path, menu_interface, menu_vtable, this);
        if (r >= 0) {
            // Set up before the first registration, so a watcher that appears in between is still
            // noticed.
            r = sd_bus_add_match(bus, nullptr,
                                 "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                 "arg0='org.kde.StatusNotifierWatcher'",
                                 on_watcher_owner_changed, this);
        }
        if (r < 0) return bus_error(r);
        // The name hosts expect of an item; the unique name serves when it is taken.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        // Flags of 0 mean no waiting in line: if another connection owns the name, the call fails
        // at once. For process 4242 the name asked for is org.kde.StatusNotifierItem-4242-1. Any
        // failure leads to the unique name, which the bus gives each connection.
        if (sd_bus_request_name(bus, name_.c_str(), 0) < 0) {
            const char* unique = nullptr;
            r = sd_bus_get_unique_name(bus, &unique);
            if (r < 0) return bus_error(r);
            // Copied, because the string belongs to the bus, while name_ is used again at every
            // later registration.
            name_ = unique;
        }
        register_with_watcher();
        // Comes last so that the wait only ever sees a fully set up icon; the early returns above
        // leave nothing to undo here.
        registration_.emplace(*this);
        return std::nullopt;
    }

    void emit(const char* path, const char* interface, const char* member) {
        // The null type string makes a signal without arguments. The send result is ignored: a
        // broken connection shows up in dispatch(), which sets lost_.
        if (bus_ && !lost_) (void)sd_bus_emit_signal(bus_.get(), path, interface, member, nullptr);
    }

    void register_with_watcher() {
        (void)sd_bus_call_method_async(bus_.get(), nullptr, watcher_name, watcher_path, watcher_name,
                                       "RegisterStatusNotifierItem", on_registered, this, "s", name_.c_str());
    }

    static int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        // The reply arrives through dispatch(), long after register_with_watcher returned. A
        // missing watcher also comes back as an error reply. told_no_host_ keeps the notice to one
        // per icon, although each watcher that appears leads to another registration.
        auto* self = static_cast<SniIcon*>(userdata);
        if (sd_bus_message_is_method_error(reply, nullptr) && !self->told_no_host_) {
            self->told_no_host_ = true;
            (void)write_console(Stream::err, no_tray_host_notice);
        }
        return 0;
    }

    static int on_watcher_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        // The signal carries the name, its old owner and its new owner. An empty new owner means
        // the watcher has left, and there is nobody to register with; a later start brings another
        // signal.
        if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
        // A host that starts, or starts again, knows nothing of earlier items.
        if (new_owner != nullptr && new_owner[0] != '\0') static_cast<SniIcon*>(userdata)->register_with_watcher();
        return 0;
    }

    // ---- Notifications: one call at a time, so each knows the id to replace --

    void send_next_notice() {
        // Called from notify and from both reply handlers, so it must do nothing when a call is
        // open or no notice waits. Suppose A is on its way when B and C arrive: C overwrites B,
        // and once A's reply brings id 7, C goes out with 7 and takes A's place on screen.
        if (notice_in_flight_ || !pending_notice_) return;
        sd_bus* bus = bus_.get();
        if (!capabilities_known_) {
            // The body format depends on the daemon, so its capabilities are asked first. The
            // notice stays in pending_notice_ meanwhile, and on_capabilities calls back here to
            // send it. If the call cannot even be queued, no reply will come, so the notice is
            // dropped.
            notice_in_flight_ = sd_bus_call_method_async(bus, nullptr, notifications_name, notifications_path,
                                                         notifications_name, "GetCapabilities", on_capabilities,
                                                         this, "") >= 0;
            if (!notice_in_flight_) pending_notice_.reset();
            return;
        }
        // Taken out before the message is built, so a notice that fails to go out is given up and
        // not tried again.
        Notice notice = std::move(*pending_notice_);
        pending_notice_.reset();
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus, &raw, notifications_name, notifications_path, notifications_name,
                                           "Notify") < 0) {
            return;
        }
        // Owns the message from here on, so each return below releases it. A queued call keeps its
        // own reference.
        Message call(raw);
        // A daemon with body-markup reads the body as markup, so characters such as < must be
        // escaped. One without it would show the escapes literally and gets the plain text.
        const std::string body = body_markup_ ? notification_markup_escape(notice.text) : notice.text;
        const std::string app(notification_app_name);
        Writer w{raw};
        // The order is fixed by Notify's signature susssasa{sv}i: application, id to replace,
        // icon, title, body, actions, hints, timeout. Id 0 asks for a new notification, and -1
        // leaves the display time to the daemon.
        w.append("susss", app.c_str(), replaces_id_, "", notice.title.c_str(), body.c_str())
            .open('a', "s").close()
            .open('a', "{sv}").close()
            .append("i", -1);
        if (w.r < 0) return;
        // The last argument 0 selects sd-bus's default reply timeout. The flag becomes true only
        // if the call was queued; otherwise no reply would ever clear it and later notices would
        // wait forever.
        notice_in_flight_ = sd_bus_call_async(bus, nullptr, raw, on_notified, this, 0) >= 0;
    }

    static int on_capabilities(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<SniIcon*>(userdata);
        // Cleared before anything else, because send_next_notice returns at once while it is set.
        self->notice_in_flight_ = false;
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            // No notification daemon: the notice is dropped, and the next one
            // asks again (a daemon may have started since).
            self->pending_notice_.reset();
            return 0;
        }
        char** capabilities = nullptr;
        if (sd_bus_message_read_strv(reply, &capabilities) >= 0 && capabilities != nullptr) {
            // The array and each string in it are allocated for the caller. The loop therefore
            // runs to the end even after a match, so that every string is freed.
            for (char** c = capabilities; *c != nullptr; ++c) {
                if (std::string_view(*c) == "body-markup") self->body_markup_ = true;
                std::free(*c);
            }
            std::free(capabilities);
        }
        // Set even if the list could not be read; body_markup_ then keeps its value and the notice
        // can still go out.
        self->capabilities_known_ = true;
        self->send_next_notice();
        return 0;
    }

    static int on_notified(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<SniIcon*>(userdata);
        self->notice_in_flight_ = false;
        std::uint32_t id = 0;
        if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "u", &id) >= 0) {
            // The next notice passes this id and so updates the visible notification instead of
            // stacking a second one.
            self->replaces_id_ = id;
        } else {
            self->capabilities_known_ = false;  // the daemon went away: ask the next one
        }
        // Sends what arrived during the call. After a failure this first repeats GetCapabilities,
        // since capabilities_known_ is now false.
        self->send_next_notice();
        return 0;
    }

    // ---- org.kde.StatusNotifierItem --------------------------------------------

    static SniIcon& self(void* userdata) { return *static_cast<SniIcon*>(userdata); }

    static int get_string(sd_bus_message* reply, std::string_view value) {
        // A string_view need not end in a zero byte, which sd-bus's s type relies on, hence the
        // copy.
        const std::string text(value);
        return sd_bus_message_append(reply, "s", text.c_str());
    }

    static int get_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return get_string(reply, sni_id);
    }
    static int get_category(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                            sd_bus_error*) {
        return get_string(reply, sni_category);
    }
    static int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                          sd_bus_error*) {
        return get_string(reply, sni_status);
    }
    static int get_empty_string(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                sd_bus_error*) {
        return get_string(reply, "");
    }
    static int get_title(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
        return get_string(reply, self(userdata).title_);
    }
    static int get_item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                sd_bus_error*) {
        // The menu is all there is to do: a click on the icon opens it too.
        return sd_bus_message_append(reply, "b", 1);
    }
    static int get_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                        sd_bus_error*) {
        return sd_bus_message_append(reply, "o", menu_path);
    }
    static int get_no_pixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*) {
        // An empty array still has to be opened and closed, so that the reply has the type a(iiay)
        // declared in the table.
        return Writer{reply}.open('a', "(iiay)").close().r;
    }
    static int get_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                               sd_bus_error*) {
        // The property is a list of sizes to choose from; this one has a single entry of width,
        // height and bytes. A 22 by 22 image gives 22, 22 and 1936 bytes.
        const SniImage& image = *self(userdata).image_;
        return Writer{reply}
            .open('a', "(iiay)")
            .open('r', "iiay")
            .append("ii", image.width, image.height)
            .bytes(image.argb)
            .close()
            .close()
            .r;
    }
    static int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                            sd_bus_error*) {
        const SniToolTip tip = sni_tool_tip(self(userdata).title_, self(userdata).tooltip_);
        // The four parts are icon name, icon pixmaps, title and text. The first two are sent
        // empty, as the structure has no optional fields.
        return Writer{reply}
            .open('r', "sa(iiay)ss")
            .append("s", "")
            .open('a', "(iiay)")
            .close()
            .append("ss", tip.title.c_str(), tip.text.c_str())
            .close()
            .r;
    }

    // Activate, SecondaryActivate, ContextMenu and Scroll: the host shows the menu itself.
    static int on_ignored_call(sd_bus_message* call, void*, sd_bus_error*) {
        // Answers with an empty reply, so the caller sees success and does not wait for a timeout.
        return sd_bus_reply_method_return(call, nullptr);
    }

    // ---- com.canonical.dbusmenu ---------------------------------------------------
    // Id 0 is the root; the view's items are 1..n in their order.

    bool known_id(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) <= items_.size(); }

    static bool wanted(const std::vector<std::string>& names, std::string_view name) {
        // In dbusmenu an empty list of names asks for all properties.
        if (names.empty()) return true;
        for (const std::string& n : names) {
            if (n == name) return true;
        }
        return false;
    }

    // Writes one complete a{sv} into m and returns a negative errno on failure. The caller must
    // have checked the id with known_id, since it is used as an index without another test.
    int append_properties(sd_bus_message* m, std::int32_t id, const std::vector<std::string>& names) const {
        Writer w{m};
        w.open('a', "{sv}");
        if (id == 0) {
            if (wanted(names, "children-display")) {
                // Each entry is a name and a variant, and the variant states the type of its
                // value. This property tells the host that the root has children to show.
                w.open('e', "sv").append("s", "children-display").open('v', "s").append("s", "submenu").close().close();
            }
        } else {
            // Ids start at 1 and the vector at 0: id 2 is items_[1].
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

    // Writes a node as id, properties and children. Depth counts the levels below it: 0 gives the
    // root with an empty child list, 1 adds the items, and -1, dbusmenu's value for no limit, does
    // the same because it is not 0. The recursion stops after one level, as only id 0 has
    // children.
    int append_node(sd_bus_message* m, std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) const {
        Writer w{m};
        w.open('r', "ia{sv}av").append("i", id);
        // append_properties uses a writer of its own on the same message. Its result is copied
        // back so that an error there also stops this writer.
        if (w.r >= 0) w.r = append_properties(m, id, names);
        w.open('a', "v");
        if (id == 0 && depth != 0) {
            for (std::size_t i = 0; i < items_.size() && w.r >= 0; ++i) {
                // The child list has type av, so each child is wrapped in a variant that names the
                // node's full type.
                w.open('v', "(ia{sv}av)");
                if (w.r >= 0) w.r = append_node(m, static_cast<std::int32_t>(i + 1), depth - 1, names);
                w.close();
            }
        }
        return w.close().close().r;
    }

    static int read_names(sd_bus_message* m, std::vector<std::string>& names) {
        char** strv = nullptr;
        // Reads an array of strings that the caller must free. An empty array may leave the
        // pointer null, which the loop below allows for.
        const int r = sd_bus_message_read_strv(m, &strv);
        if (r < 0) return r;
        for (char** s = strv; s != nullptr && *s != nullptr; ++s) {
            names.emplace_back(*s);
            std::free(*s);
        }
        std::free(strv);
        return 0;
    }

    static int reply_unknown_id(sd_bus_error* error, std::int32_t id) {
        // Fills in the error and returns a negative code, so a handler can return this directly
        // and sd-bus sends the error as the reply.
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item with id %d", static_cast<int>(id));
    }

    static int on_get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        const SniIcon& icon = self(userdata);
        std::int32_t parent = 0;
        std::int32_t depth = 0;
        std::vector<std::string> names;
        // Arguments are read strictly in the order of the signature iias: parent and depth first,
        // then the names.
        int r = sd_bus_message_read(call, "ii", &parent, &depth);
        if (r >= 0) r = read_names(call, names);
        if (r < 0) return r;
        if (!icon.known_id(parent)) return reply_unknown_id(error, parent);
        sd_bus_message* raw = nullptr;
        r = sd_bus_message_new_method_return(call, &raw);
        if (r < 0) return r;
        Message reply(raw);
        // The revision goes out with the layout, so the host can match it with the one in
        // LayoutUpdated.
        r = sd_bus_message_append(raw, "u", icon.revision_);
        if (r >= 0) r = icon.append_node(raw, parent, depth, names);
        if (r < 0) return r;
        // A null bus means the one the message belongs to.
        return sd_bus_send(nullptr, raw, nullptr);
    }

    static int on_get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error*) {
        const SniIcon& icon = self(userdata);
        const void* ids = nullptr;
        std::size_t size = 0;
        std::vector<std::string> names;
        int r = sd_bus_message_read_array(call, 'i', &ids, &size);
        if (r >= 0) r = read_names(call, names);
        if (r < 0) return r;
        // The size is in bytes: 12 bytes are three ids. The array still lies inside the message,
        // so it is copied into a vector of the right type.
        std::vector<std::int32_t> wanted_ids(size / sizeof(std::int32_t));
        // Skipped for an empty array, where the pointers may be null and must not reach memcpy.
        if (size > 0) std::memcpy(wanted_ids.data(), ids, wanted_ids.size() * sizeof(std::int32_t));
        sd_bus_message* raw = nullptr;
        r = sd_bus_message_new_method_return(call, &raw);
        if (r < 0) return r;
        Message reply(raw);
        Writer w{raw};
        w.open('a', "(ia{sv})");
        for (const std::int32_t id : wanted_ids) {
            // Unknown ids are left out of the answer, so one outdated id does not spoil the reply
            // for the others.
            if (!icon.known_id(id)) continue;
            w.open('r', "ia{sv}").append("i", id);
            if (w.r >= 0) w.r = icon.append_properties(raw, id, names);
            w.close();
        }
        w.close();
        if (w.r < 0) return w.r;
        return sd_bus_send(nullptr, raw, nullptr);
    }

    static int on_get_property(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        const SniIcon& icon = self(userdata);
        std::int32_t id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(call, "is", &id, &name);
        if (r < 0) return r;
        if (!icon.known_id(id)) return reply_unknown_id(error, id);
        if (id == 0 && std::string_view(name) == "children-display") {
            // The reply type is v, so the type of the value follows as an argument of its own.
            return sd_bus_reply_method_return(call, "v", "s", "submenu");
        }
        if (id > 0) {
            const MenuItem& item = icon.items_[static_cast<std::size_t>(id - 1)];
            if (std::string_view(name) == "label") {
                return sd_bus_reply_method_return(call, "v", "s", dbusmenu_label(item.text).c_str());
            }
            if (std::string_view(name) == "enabled") return sd_bus_reply_method_return(call, "v", "b", item.enabled ? 1 : 0);
        }
        // Also reached for a known property asked of the wrong node, such as label on the root.
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s", name);
    }

    // A click on an enabled item does what the item says; everything else is ignored.
    void handle_event(std::int32_t id, std::string_view event) {
        // Hosts report other events too, such as hovering, and these change nothing. The root is
        // no item and would give index -1, so it is turned away before the lookup.
        if (event != "clicked" || id <= 0 || !known_id(id)) return;
        const MenuItem& item = items_[static_cast<std::size_t>(id - 1)];
        // Only sets a flag, because this runs inside sd_bus_process; dispatch() reads it right
        // after. The enabled state is checked here as well, since a host may send a click for a
        // greyed item.
        if (item.enabled && item.action == MenuAction::quit) quit_requested_ = true;
    }

    static int on_event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        SniIcon& icon = self(userdata);
        std::int32_t id = 0;
        const char* event = nullptr;
        int r = sd_bus_message_read(call, "is", &id, &event);
        if (r < 0) return r;
        // The pointer leads into the message, so the name is copied before reading goes on.
        const std::string event_id(event);
        // Event data and timestamp are not used, but the read position has to move past them.
        r = sd_bus_message_skip(call, "vu");
        if (r < 0) return r;
        if (!icon.known_id(id)) return reply_unknown_id(error, id);
        icon.handle_event(id, event_id);
        return sd_bus_reply_method_return(call, nullptr);
    }

    // The batch form of Event. Unknown ids do not fail the call but are returned in a list: with
    // two items, events for 1 and 9 handle 1 and answer with 9.
    static int on_event_group(sd_bus_message* call, void* userdata, sd_bus_error*) {
        SniIcon& icon = self(userdata);
        std::vector<std::int32_t> unknown;
        int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
        if (r < 0) return r;
        for (;;) {
            r = sd_bus_message_enter_container(call, 'r', "isvu");
            if (r < 0) return r;
            // Entering returns 0 when the array has no further element; this is the normal way out
            // of the loop.
            if (r == 0) break;
            std::int32_t id = 0;
            const char* event = nullptr;
            r = sd_bus_message_read(call, "is", &id, &event);
            if (r < 0) return r;
            const std::string event_id(event);
            r = sd_bus_message_skip(call, "vu");
            // The struct has to be read to its end before it can be left, so the skip above is
            // needed here too.
            if (r >= 0) r = sd_bus_message_exit_container(call);
            if (r < 0) return r;
            if (icon.known_id(id)) {
                icon.handle_event(id, event_id);
            } else {
                unknown.push_back(id);
            }
        }
        r = sd_bus_message_exit_container(call);
        if (r < 0) return r;
        sd_bus_message* raw = nullptr;
        r = sd_bus_message_new_method_return(call, &raw);
        if (r < 0) return r;
        Message reply(raw);
        // This length is in bytes as well, hence the multiplication. With no unknown ids an empty
        // array is sent.
        r = sd_bus_message_append_array(raw, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
        if (r < 0) return r;
        return sd_bus_send(nullptr, raw, nullptr);
    }

    static int on_about_to_show(sd_bus_message* call, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(call, "b", 0);  // the layout is always current
    }

    static int on_about_to_show_group(sd_bus_message* call, void*, sd_bus_error*) {
        // For each array in the type string sd-bus expects the number of elements first. The two
        // zeros are therefore two empty lists: no menus to update and no unknown ids.
        return sd_bus_reply_method_return(call, "aiai", 0, 0);
    }

    static int get_menu_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                sd_bus_error*) {
        return sd_bus_message_append(reply, "u", 3);
    }
    static int get_text_direction(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                  sd_bus_error*) {
        return get_string(reply, "ltr");
    }
    static int get_menu_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                               sd_bus_error*) {
        return get_string(reply, "normal");
    }
    static int get_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                   sd_bus_error*) {
        return sd_bus_message_append(reply, "as", 0);
    }

    // Static, because sd-bus keeps pointing at the table while the object is exported. Each
    // signature must agree with what its handler reads or writes. Properties marked CONST are
    // promised not to change, so hosts may cache them; Title, IconPixmap and ToolTip do change and
    // are announced by NewTitle, NewIcon and NewToolTip.
    static constexpr sd_bus_vtable item_vtable[] = {
        SD_BUS_VTABLE_START(0),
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
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Menu", "o", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("ContextMenu", "ii", "", on_ignored_call, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Activate", "ii", "", on_ignored_call, SD_BUS_VTABLE_UNPRIVILEGED),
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

    // UNPRIVILEGED lets any peer on the bus call a method without sd-bus's own privilege check.
    // ItemsPropertiesUpdated and ItemActivationRequested are declared but not emitted; a change of
    // the menu is told by LayoutUpdated alone.
    static constexpr sd_bus_vtable menu_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Version", "u", get_menu_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", get_text_direction, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", get_menu_status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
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

    Bus bus_;
    // Read by get_icon_pixmap on every request, so it must not be null while the item is exported.
    std::unique_ptr<SniImage> image_;
    std::string title_;
    std::string tooltip_;
    std::vector<MenuItem> items_;
    // Grows by one with each set_menu and is sent with both LayoutUpdated and GetLayout.
    std::uint32_t revision_ = 1;
    std::string name_;
    bool told_no_host_ = false;
    bool quit_requested_ = false;
    // Set once sd_bus_process fails and not cleared: this icon does not connect again.
    bool lost_ = false;

    // Holds at most one notice, the newest that has not gone out.
    std::optional<Notice> pending_notice_;
    // True while either GetCapabilities or Notify awaits its reply.
    bool notice_in_flight_ = false;
    bool capabilities_known_ = false;
    bool body_markup_ = false;
    std::uint32_t replaces_id_ = 0;

    // Empty until start() has succeeded, and again after the bus is lost. Declared last so that it
    // is destroyed before the members dispatch() uses.
    std::optional<WaitSourceRegistration> registration_;
};

class SniFacility final : public TrayFacility {
public:
    explicit SniFacility(Bus bus) : bus_(std::move(bus)) {}

    ImageResult make_image(std::span<const std::uint8_t> rgba, int width, int height) override {
        // The signs are tested first, as a negative width would turn into a huge size_t. The cast
        // makes the product a size_t calculation, where a large size could overflow int. A 2 by 2
        // image needs exactly 16 bytes.
        if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
            return Error{"image size does not match its pixels"};
        }
        return std::make_unique<SniImage>(argb32_pixmap(rgba), width, height);
    }

    IconResult create_icon(std::string_view tooltip, std::unique_ptr<TrayImage> image) override {
        // The icon takes the connection: the item lives and leaves with it.
        if (!bus_) return Error{"the session bus connection already serves an icon"};
        // bus_ is empty after this move, so the check above refuses a further icon. The cast
        // expects an image made by this facility's make_image.
        auto created = SniIcon::create(std::move(bus_), tooltip,
                                       std::unique_ptr<SniImage>(static_cast<SniImage*>(image.release())));
        if (auto* error = std::get_if<Error>(&created)) return *error;
        return std::unique_ptr<TrayIcon>(std::move(std::get<std::unique_ptr<SniIcon>>(created)));
    }

    std::unique_ptr<TrayMenu> make_menu() override { return std::make_unique<SniMenu>(); }

private:
    // Filled from construction until create_icon passes it on.
    Bus bus_;
};

// The user's session bus, connected and greeted; an error when there is none.
std::variant<Bus, Error> open_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Without an address sd-bus falls back to the socket in XDG_RUNTIME_DIR. Only when both
    // variables are missing or empty is there nowhere to look, and the error can say so plainly.
    if ((address == nullptr || address[0] == '\0') && (runtime == nullptr || runtime[0] == '\0')) {
        return Error{"DBUS_SESSION_BUS_ADDRESS is not set"};
    }
    sd_bus* raw = nullptr;
    int r = sd_bus_open_user(&raw);
    if (r < 0) return bus_error(r);
    // Takes ownership before the next call that can fail, so the early return below closes the
    // connection.
    Bus bus(raw);
    // The greeting's answer: only now is the bus known to be there.
    const char* unique = nullptr;
    // Opening only starts the connection. The unique name comes with the bus's answer, so this
    // call waits for it and fails if the connection cannot be completed. The name itself is not
    // used.
    r = sd_bus_get_unique_name(bus.get(), &unique);
    if (r < 0) return bus_error(r);
    return bus;
}

}  // namespace

// A missing bus is no error for the caller, who gets a working facility either way. The timeout
// parameter is not used here.
std::unique_ptr<TrayFacility> create_tray_facility(std::chrono::milliseconds) {
    auto opened = open_session_bus();
    if (auto* error = std::get_if<Error>(&opened)) {
        // Told to a person at a console; a log or pipe of a server run stays as it was.
        if (::isatty(STDERR_FILENO) == 1) (void)write_console(Stream::err, no_session_bus_notice(error->description));
        return create_null_tray_facility();
    }
    // The facility now owns the connection and keeps it open, still without an item on it, until
    // create_icon is called.
    return std::make_unique<SniFacility>(std::move(std::get<Bus>(opened)));
}

}  // namespace ostrel::platform
