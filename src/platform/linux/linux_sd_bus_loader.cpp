/*
 * Opens the sd-bus library at run time and fills a table with its functions. The table owns the
 * library handle: deleting it closes the library, after which its function pointers must not be
 * called.
 */
#include <dlfcn.h>

#include <memory>
#include <utility>

#include "platform/detail/linux_sd_bus.hpp"

namespace ostrel::platform {

namespace {

Error dl_error() {
    const char* text = ::dlerror();
    return Error{text != nullptr ? text : "the dynamic loader gave no reason"};
}

}  // namespace

void SdBusUnload::operator()(const SdBus* sd) const {
    if (sd->handle != nullptr) (void)::dlclose(sd->handle);
    delete sd;
}

Result<SdBusLibrary> load_sd_bus(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return dl_error();
    std::unique_ptr<SdBus, SdBusUnload> sd(new SdBus{});  // dlclose()d on every way out
    sd->handle = handle;
    // dlsym() gives a void*, which POSIX has convertible to a function pointer.
#define OSTREL_SD_BUS_LOAD(name)                                                       \
    sd->name = reinterpret_cast<decltype(sd->name)>(::dlsym(handle, "sd_bus_" #name)); \
    if (sd->name == nullptr) return dl_error();
    // Expands to one lookup for each function in the list. A single missing one fails the load, so
    // a table handed out has no null entry.
    OSTREL_SD_BUS_FUNCTIONS(OSTREL_SD_BUS_LOAD)
#undef OSTREL_SD_BUS_LOAD
    return SdBusLibrary(std::move(sd));
}

}  // namespace ostrel::platform
