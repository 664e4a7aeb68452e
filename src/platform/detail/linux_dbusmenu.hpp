// The tray's menu as com.canonical.dbusmenu at /MenuBar: the view's plain
// items, and a click on an enabled item doing what the item says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/poll_view.hpp"
#include "platform/detail/linux_bus.hpp"
#include "platform/result.hpp"

namespace ostrel::platform {

class DbusMenu {
public:
    static constexpr const char* path = "/MenuBar";

    DbusMenu() = default;
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Serves the menu on `bus` for as long as the connection lives.
    Result<> attach(const Bus& bus);
    // The new items, announced to the hosts as far as they changed.
    void replace(std::vector<MenuItem> items);
    // The library the menu is served through, once attached.
    const SdBus& sd() const { return *sd_; }
    // Set once the user chose an item that ends the program.
    bool quit_requested() const { return quit_requested_; }

    // The session bus went away: nothing more is sent.
    void detach() { bus_ = nullptr; }

private:
    // Id 0 is the root; the view's items are 1..n in their order.
    bool known_id(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) <= items_.size(); }
    int append_properties(sd_bus_message* m, std::int32_t id, const std::vector<std::string>& names) const;
    int append_node(sd_bus_message* m, std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) const;
    void emit_properties_updated(const std::vector<std::int32_t>& ids);
    void handle_event(std::int32_t id, std::string_view event);

    static int on_get_layout(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int on_get_group_properties(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int on_get_property(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int on_event(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int on_event_group(sd_bus_message* call, void* userdata, sd_bus_error* error);

    static const sd_bus_vtable vtable[];

    const SdBus* sd_ = nullptr;
    sd_bus* bus_ = nullptr;
    std::vector<MenuItem> items_;
    std::uint32_t revision_ = 1;
    bool quit_requested_ = false;
};

}  // namespace ostrel::platform
