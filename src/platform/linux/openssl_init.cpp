// The linker sends every call of OPENSSL_init_ssl, curl's and libssl's own,
// through here (--wrap): while put off, a call only notes its options; the
// next call made afterwards, the one that a TLS context makes, gets them too.
#include <atomic>
#include <cstdint>

#include "platform/detail/openssl_init.hpp"

extern "C" int __real_OPENSSL_init_ssl(std::uint64_t options, const void* settings);

namespace {

// A linker hook has no object to hang its state on.
std::atomic<bool> putting_off{false};
std::atomic<std::uint64_t> noted_options{0};

}  // namespace

extern "C" int __wrap_OPENSSL_init_ssl(std::uint64_t options, const void* settings) {
    if (putting_off.load()) {
        noted_options.fetch_or(options);
        return 1;
    }
    return __real_OPENSSL_init_ssl(options | noted_options.exchange(0), settings);
}

namespace ostrel::platform {

OpensslInitPutOff::OpensslInitPutOff() { putting_off = true; }
OpensslInitPutOff::~OpensslInitPutOff() { putting_off = false; }

}  // namespace ostrel::platform
