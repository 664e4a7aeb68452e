// OpenSSL made ready when the first TLS connection may be made, not when curl
// starts: a router watched over http never pays for it. On x86-64 the program
// does not link OpenSSL at all and this loads Debian's libssl.so.3, which
// brings libcrypto.so.3 (cmake/openssl-linux.cmake); elsewhere OpenSSL is
// linked in and only its process-wide set-up (its configuration file, engines
// and error texts) waits.
#pragma once

#include "platform/result.hpp"

namespace ostrel::platform {

// Loads OpenSSL and makes the set-up that curl's global initialisation asked
// for meanwhile. Thread-safe; once it has succeeded it does nothing more. A
// failure (no usable libssl.so.3) is tried again at the next call.
Result<> load_openssl();

// The loading itself from `library`, a name as dlopen takes it: the
// trampolines are bound only once every function that libcurl calls has been
// found there. Only where OpenSSL is loaded on demand.
Result<> load_openssl_from(const char* library);

}  // namespace ostrel::platform
