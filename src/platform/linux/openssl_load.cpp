// OpenSSL, made ready when the first TLS connection may be made.
//
// On x86-64 the program does not link OpenSSL. Each function that libcurl
// calls is a trampoline (cmake/openssl-linux.cmake) that jumps through its
// slot, and each slot starts at a stub that keeps the call's arguments and
// comes to ostrel_openssl_bind below: libssl.so.3 is loaded, every slot bound
// at once, and the call goes on into the real function; from then on a call is
// one indirect jump. The HTTP client loads OpenSSL before any request that may
// need it, so a stub is only a last resort. OPENSSL_init_ssl is no trampoline:
// curl's global set-up calls it at start, so its stand-in here notes the
// options while nothing is loaded, and loading makes the set-up with them.
//
// Elsewhere OpenSSL is linked in and the linker sends every call of
// OPENSSL_init_ssl, curl's and libssl's own, through the same stand-in
// (--wrap): only the set-up waits.
#include <openssl/opensslv.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/detail/openssl_load.hpp"

#ifdef OSTREL_OPENSSL_ON_DEMAND
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#endif

namespace {

using InitSsl = int(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings);

// Linker hooks and trampolines have no object to hang their state on.
constinit std::mutex load_mutex;
constinit std::atomic<InitSsl*> real_init{nullptr};  // set once OpenSSL is ready
std::uint64_t noted_options = 0;                     // under load_mutex, until then

int init_ssl(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
    if (InitSsl* init = real_init.load(std::memory_order_acquire)) return init(options, settings);
    const std::lock_guard lock(load_mutex);
    if (InitSsl* init = real_init.load(std::memory_order_relaxed)) return init(options, settings);
    noted_options |= options;  // curl passes no settings
    return 1;
}

}  // namespace

#ifdef OSTREL_OPENSSL_ON_DEMAND

extern "C" {

// In the generated trampolines: one slot per function, and the functions'
// names in the same order, each ended by a NUL, the list by an empty name.
extern void* ostrel_openssl_slots[];
extern const char ostrel_openssl_names[];

int OPENSSL_init_ssl(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
    return init_ssl(options, settings);
}
}

namespace {

static_assert(OPENSSL_SHLIB_VERSION == 3, "the name below is the soname of the OpenSSL that curl is built with");
constexpr char ssl_library[] = "libssl.so.3";

std::string dl_error() {
    const char* text = dlerror();
    return text != nullptr ? text : "the dynamic loader gave no reason";
}

}  // namespace

namespace ostrel::platform {

Result<> load_openssl_from(const char* library) {
    const std::lock_guard lock(load_mutex);
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return Error{dl_error()};
    std::vector<void*> found;
    for (const char* name = ostrel_openssl_names; *name != '\0'; name += std::strlen(name) + 1) {
        found.push_back(dlsym(handle, name));
        if (found.back() == nullptr) {
            Error missing{dl_error()};
            dlclose(handle);
            return missing;
        }
    }
    auto* init = reinterpret_cast<InitSsl*>(dlsym(handle, "OPENSSL_init_ssl"));
    if (init == nullptr) {
        Error missing{dl_error()};
        dlclose(handle);
        return missing;
    }
    // Once set up, OpenSSL stays loaded whatever comes: it keeps itself so.
    if (init(noted_options, nullptr) == 0) return Error{"OpenSSL's initialisation failed"};
    for (std::size_t i = 0; i < found.size(); ++i)
        std::atomic_ref<void*>(ostrel_openssl_slots[i]).store(found[i], std::memory_order_release);
    real_init.store(init, std::memory_order_release);
    return {};
}

Result<> load_openssl() {
    if (real_init.load(std::memory_order_acquire) != nullptr) return {};
    return load_openssl_from(ssl_library);
}

}  // namespace ostrel::platform

// Reached from a stub, with the index of its slot: OpenSSL called before any
// load_openssl(). The call cannot fail, so without OpenSSL the program ends.
extern "C" void* ostrel_openssl_bind(unsigned index) {
    const ostrel::platform::Result<> loaded = ostrel::platform::load_openssl();
    if (!loaded.ok()) {
        const char* name = ostrel_openssl_names;
        for (unsigned i = 0; i < index; ++i) name += std::strlen(name) + 1;
        std::string line = "ostrel-tray: cannot call OpenSSL's ";
        line.append(name).append(": ").append(loaded.error().description).append("\n");
        (void)!write(STDERR_FILENO, line.data(), line.size());
        std::abort();
    }
    return std::atomic_ref<void*>(ostrel_openssl_slots[index]).load(std::memory_order_acquire);
}

#else

extern "C" {

int __real_OPENSSL_init_ssl(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings);

int __wrap_OPENSSL_init_ssl(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
    return init_ssl(options, settings);
}
}

namespace ostrel::platform {

Result<> load_openssl() {
    if (real_init.load(std::memory_order_acquire) != nullptr) return {};
    const std::lock_guard lock(load_mutex);
    if (real_init.load(std::memory_order_relaxed) != nullptr) return {};
    if (__real_OPENSSL_init_ssl(noted_options, nullptr) == 0) return Error{"OpenSSL's initialisation failed"};
    real_init.store(&__real_OPENSSL_init_ssl, std::memory_order_release);
    return {};
}

}  // namespace ostrel::platform

#endif
