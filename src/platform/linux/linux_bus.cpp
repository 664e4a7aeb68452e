/*
 * Connects to the user's session bus through sd-bus functions loaded at run time. The connection
 * is handed over only after the environment, the library, the connection itself and the bus's
 * first answer have each been checked.
 */
#include "platform/detail/linux_bus.hpp"

#include <cstdlib>
#include <string>

#include "platform/os_error.hpp"

namespace ostrel::platform {

// sd-bus reports a failure as a negative errno, so -2 becomes system error 2 (ENOENT).
Error bus_error(int negative_errno) { return os_error(static_cast<unsigned long>(-negative_errno)); }

int append_string(const SdBus& sd, sd_bus_message* reply, std::string_view value) {
    // The "s" format reads up to a NUL, which a string_view need not have, so a terminated copy is
    // made.
    const std::string text(value);
    return sd.message_append(reply, "s", text.c_str());
}

Result<Bus> open_session_bus(const char* soname) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if ((address == nullptr || address[0] == '\0') && (runtime == nullptr || runtime[0] == '\0')) {
        return Error{"DBUS_SESSION_BUS_ADDRESS is not set"};
    }
    auto loaded = load_sd_bus(soname);
    if (!loaded.ok()) return loaded.error();
    SdBusLibrary sd = std::move(loaded).value();
    sd_bus* raw = nullptr;
    int r = sd->open_user(&raw);
    if (r < 0) return bus_error(r);
    Bus bus(std::move(sd), raw);
    // The greeting's answer: only now is the bus known to be there.
    const char* unique = nullptr;
    r = bus.sd().get_unique_name(bus.get(), &unique);
    if (r < 0) return bus_error(r);
    return bus;
}

}  // namespace ostrel::platform
