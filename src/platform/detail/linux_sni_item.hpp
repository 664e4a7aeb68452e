// The StatusNotifierItem at /StatusNotifierItem: the icon, title and tooltip
// a tray host shows, and the item's registration with the host's watcher,
// again whenever a host starts.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_notifier.hpp"
#include "platform/result.hpp"

namespace ostrel::platform {

// One ARGB32 image in network byte order, as the item hands it over.
struct SniPixmap {
    std::vector<std::uint8_t> argb;
    int width = 0;
    int height = 0;
};
// The icon at several sizes, smallest first: each host takes the one that fits.
using SniPixmaps = std::vector<SniPixmap>;

class SniItem {
public:
    static constexpr const char* path = "/StatusNotifierItem";

    SniItem(std::string_view tooltip, SniPixmaps image) : image_(std::move(image)), tooltip_(tooltip) {}
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    // Serves the item on `bus`, its menu at `menu_path`, and registers it.
    Result<> attach(sd_bus* bus, const char* menu_path);

    void set_image(SniPixmaps image);
    const SniPixmaps& image() const { return image_; }
    void set_title(std::string_view title);
    void set_tooltip(std::string_view tooltip);
    // The ToolTip as the status card gives it, in place of the title and the
    // tooltip text from then on; announced by the next set_tooltip.
    void set_card_tool_tip(SniToolTip tip) { card_tool_tip_ = std::move(tip); }

    // The session bus went away: nothing more is sent.
    void detach() { bus_ = nullptr; }

private:
    void emit(const char* member);
    void register_with_watcher();
    static int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*);
    static int on_watcher_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error*);

    static int get_title(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*);
    static int get_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*);
    static int get_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                               sd_bus_error*);
    static int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                            sd_bus_error*);

    static const sd_bus_vtable vtable[];

    sd_bus* bus_ = nullptr;
    const char* menu_path_ = "/";
    SniPixmaps image_;
    std::string title_;
    std::string tooltip_;
    std::optional<SniToolTip> card_tool_tip_;
    std::string name_;
    bool told_no_host_ = false;
};

}  // namespace ostrel::platform
