// libsystemd's sd-bus, loaded with dlopen() only when the program is about to
// open the session bus. The program is not linked against it: a run without a
// session bus (a daemon on a server) never maps it, nor the compression and
// crypto libraries it pulls in. Its headers still give every function's type.
//
// Every function the program calls is a member of one table, filled by dlsym()
// from one list; a call reads `sd.message_append(m, "s", text)` for
// sd_bus_message_append(m, "s", text). A call to the library by its own name
// does not link, as nothing defines it.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

#include "platform/result.hpp"

namespace ostrel::platform {

// The sd-bus functions used, each by its name without the "sd_bus_" prefix.
#define OSTREL_SD_BUS_FUNCTIONS(X) \
    X(add_match)                   \
    X(add_object_vtable)           \
    X(call_async)                  \
    X(call_method_async)           \
    X(emit_signal)                 \
    X(error_setf)                  \
    X(flush_close_unref)           \
    X(get_events)                  \
    X(get_fd)                      \
    X(get_timeout)                 \
    X(get_unique_name)             \
    X(message_append)              \
    X(message_append_array)        \
    X(message_close_container)     \
    X(message_enter_container)     \
    X(message_exit_container)      \
    X(message_is_method_error)     \
    X(message_new_method_call)     \
    X(message_new_method_return)   \
    X(message_new_signal)          \
    X(message_open_container)      \
    X(message_read)                \
    X(message_read_array)          \
    X(message_read_strv)           \
    X(message_skip)                \
    X(message_unref)               \
    X(open_user)                   \
    X(process)                     \
    X(reply_method_return)         \
    X(request_name)                \
    X(send)

// The loaded library: its handle and its functions, with the exact types of
// their declarations (the variadic ones too).
struct SdBus {
    void* handle = nullptr;
#define OSTREL_SD_BUS_MEMBER(name) decltype(&::sd_bus_##name) name = nullptr;
    OSTREL_SD_BUS_FUNCTIONS(OSTREL_SD_BUS_MEMBER)
#undef OSTREL_SD_BUS_MEMBER
};

struct SdBusUnload {
    void operator()(const SdBus* sd) const;  // dlclose(), then the table
};
// Owned by the bus connection that is opened through it, and unloaded once
// that connection, and every object on it, is gone.
using SdBusLibrary = std::unique_ptr<const SdBus, SdBusUnload>;

inline constexpr const char* sd_bus_soname = "libsystemd.so.0";

// Loads the library by `soname` (RTLD_NOW | RTLD_LOCAL) and takes every
// function of the table from it; dlerror()'s text when either fails.
Result<SdBusLibrary> load_sd_bus(const char* soname);

// A vtable's first entry, as SD_BUS_VTABLE_START(0) but without its reference
// to sd_bus_object_vtable_format: that data symbol is a guard that only a
// program linked against the library can name. Without the reference
// libsystemd still walks the table by its element_size, and reads no
// features from it: none is needed, as no parameter here has a name.
inline constexpr sd_bus_vtable bus_vtable_start = {
    .type = _SD_BUS_VTABLE_START,
    .flags = 0,
    .x = {.start = {.element_size = sizeof(sd_bus_vtable), .features = 0, .vtable_format_reference = nullptr}},
};

}  // namespace ostrel::platform
