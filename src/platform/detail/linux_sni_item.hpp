// The StatusNotifierItem at /StatusNotifierItem: the icon, title and tooltip
// a tray host shows, and the item's registration with the host's watcher,
// again whenever a host starts. Changes are announced together, once the
// presenter's updates of one poll are in, and only what changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sni_view.hpp"
#include "platform/detail/linux_bus.hpp"
#include "platform/result.hpp"

namespace ostrel::platform {

// One ARGB32 image in network byte order, as the item hands it over.
struct SniPixmap {
    std::vector<std::uint8_t> argb;
    int width = 0;
    int height = 0;
    bool operator==(const SniPixmap&) const = default;
};
// The icon at several sizes, smallest first: each host takes the one that fits.
using SniPixmaps = std::vector<SniPixmap>;

class SniItem {
public:
    static constexpr const char* path = "/StatusNotifierItem";

    SniItem(std::string_view tooltip, SniPixmaps image, std::string accessible_desc)
            : image_(std::move(image)),
              accessible_desc_(std::move(accessible_desc)),
              tooltip_(tooltip),
              announced_(shown()) {}
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    // Serves the item on `bus`, its menu at `menu_path`, and registers it.
    Result<> attach(const Bus& bus, const char* menu_path);
    // The library the item is served through, once attached.
    const SdBus& sd() const { return *sd_; }

    void set_image(SniPixmaps image, std::string accessible_desc);
    const SniPixmaps& image() const { return image_; }
    void set_title(std::string_view title);
    void set_tooltip(std::string_view tooltip);
    // Sends the signals for what changed since the last announcement.
    void announce();

    // The status as the tooltip tells it, as it stands (no markup): the
    // card's once there is one.
    SniToolTip status() const { return card_tool_tip_ ? *card_tool_tip_ : sni_tool_tip(title_, tooltip_); }
    // Called when a host activates the item (a left click on most of them).
    void on_activate(std::function<void()> activated) { activated_ = std::move(activated); }
    // The ToolTip as the status card gives it, in place of the title and the
    // tooltip text from then on; announced with the other changes.
    void set_card_tool_tip(SniToolTip tip) {
        card_tool_tip_ = std::move(tip);
        updated_ = true;
    }

    // The session bus went away: nothing more is sent.
    void detach() { bus_ = nullptr; }

private:
    // What the hosts see now: every byte of every pixmap, the title and the tooltip.
    SniShown shown() const {
        // The card's texts as they stand, not copied first.
        const std::optional<SniToolTip> plain =
            card_tool_tip_ ? std::nullopt : std::optional<SniToolTip>(sni_tool_tip(title_, tooltip_));
        const SniToolTip& tip = card_tool_tip_ ? *card_tool_tip_ : *plain;
        SniShown now{{}, title_, {}};
        now.tooltip.reserve(tip.title.size() + 1 + tip.text.size());
        now.tooltip.append(tip.title).append(1, '\n').append(tip.text);
        for (const SniPixmap& pixmap : image_)
            now.image.insert(now.image.end(), pixmap.argb.begin(), pixmap.argb.end());
        return now;
    }
    void emit(const char* member);
    static int on_activate_call(sd_bus_message* call, void* userdata, sd_bus_error*);
    static int get_accessible_desc(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                   void* userdata, sd_bus_error*);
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

    const SdBus* sd_ = nullptr;
    sd_bus* bus_ = nullptr;
    const char* menu_path_ = "/";
    SniPixmaps image_;
    std::string accessible_desc_;
    std::string title_;
    std::string tooltip_;
    // Before announced_, which is made from what it shows.
    std::optional<SniToolTip> card_tool_tip_;
    SniShown announced_;
    bool updated_ = false;  // set since the last announcement
    std::function<void()> activated_;
    bool told_no_host_ = false;
};

}  // namespace ostrel::platform
