// sd-bus, as the Linux tray's parts use it: the user's session bus with the
// library it is served through, owned messages, and a writer that keeps the
// first error of a chain of appends.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/detail/linux_sd_bus.hpp"
#include "platform/result.hpp"

namespace ostrel::platform {

struct BusClose {
    const SdBus* sd = nullptr;
    // Pending replies (a menu click's answer) still go out before the
    // connection closes.
    void operator()(sd_bus* bus) const { sd->flush_close_unref(bus); }
};

// A connection and the library it came through: the library is unloaded
// after the connection is closed.
class Bus {
public:
    Bus(SdBusLibrary sd, sd_bus* connection) : sd_(std::move(sd)), connection_(connection, BusClose{sd_.get()}) {}
    Bus(Bus&&) noexcept = default;
    // Moved over a live one it would unload that one's library first.
    Bus& operator=(Bus&&) = delete;

    sd_bus* get() const { return connection_.get(); }
    // Valid while the connection is open, and its address stays the same when
    // the Bus moves: the parts on the connection keep it.
    const SdBus& sd() const { return *sd_; }
    explicit operator bool() const { return connection_ != nullptr; }
    void reset() {
        connection_.reset();
        sd_.reset();
    }

private:
    SdBusLibrary sd_;  // before the connection: destroyed after it
    std::unique_ptr<sd_bus, BusClose> connection_;
};

struct MessageUnref {
    const SdBus* sd = nullptr;
    void operator()(sd_bus_message* message) const { sd->message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

inline Message owned_message(const SdBus& sd, sd_bus_message* message) { return Message(message, MessageUnref{&sd}); }

// sd-bus reports failures as negative errno values.
Error bus_error(int negative_errno);

// Errors of the appending calls below are collected: the first one is
// kept in `r`, later calls are skipped (the message is then dropped anyway).
struct BusWriter {
    const SdBus& sd;
    sd_bus_message* m;
    int r = 0;
    template <typename... Args>
    BusWriter& append(const char* types, Args... args) {
        if (r >= 0) r = sd.message_append(m, types, args...);
        return *this;
    }
    BusWriter& open(char type, const char* contents) {
        if (r >= 0) r = sd.message_open_container(m, type, contents);
        return *this;
    }
    BusWriter& close() {
        if (r >= 0) r = sd.message_close_container(m);
        return *this;
    }
    BusWriter& bytes(const std::vector<std::uint8_t>& data) {
        if (r >= 0) r = sd.message_append_array(m, 'y', data.data(), data.size());
        return *this;
    }
};

// A string property's value.
int append_string(const SdBus& sd, sd_bus_message* reply, std::string_view value);

// The user's session bus, connected and greeted, through libsystemd loaded
// by `soname` only once there is a session bus to open.
Result<Bus> open_session_bus(const char* soname = sd_bus_soname);

}  // namespace ostrel::platform
