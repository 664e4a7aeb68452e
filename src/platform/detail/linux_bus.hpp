// sd-bus, as the Linux tray's parts use it: owned connections and messages,
// a writer that keeps the first error of a chain of appends, and the user's
// session bus.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace ostrel::platform {

struct BusClose {
    // Pending replies (a menu click's answer) still go out before the
    // connection closes.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd-bus reports failures as negative errno values.
Error bus_error(int negative_errno);

// Errors of the appending calls below are collected: the first one is
// kept in `r`, later calls are skipped (the message is then dropped anyway).
struct BusWriter {
    sd_bus_message* m;
    int r = 0;
    template <typename... Args>
    BusWriter& append(const char* types, Args... args) {
        if (r >= 0) r = sd_bus_message_append(m, types, args...);
        return *this;
    }
    BusWriter& open(char type, const char* contents) {
        if (r >= 0) r = sd_bus_message_open_container(m, type, contents);
        return *this;
    }
    BusWriter& close() {
        if (r >= 0) r = sd_bus_message_close_container(m);
        return *this;
    }
    BusWriter& bytes(const std::vector<std::uint8_t>& data) {
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', data.data(), data.size());
        return *this;
    }
};

// A string property's value.
int append_string(sd_bus_message* reply, std::string_view value);

// The user's session bus, connected and greeted.
Result<Bus> open_session_bus();

}  // namespace ostrel::platform
