// OpenSSL's process-wide set-up (its configuration file, engines and error
// texts: about 1.5 MiB) made when the first TLS connection needs it, not
// when curl starts: a router watched over http never pays for it.
#pragma once

namespace ostrel::platform {

// While one lives, the set-up that curl's global initialisation asks OpenSSL
// for is only noted; OpenSSL's own first use (a TLS context) makes it then,
// with the options noted. The program links with --wrap=OPENSSL_init_ssl.
class OpensslInitPutOff {
public:
    OpensslInitPutOff();
    ~OpensslInitPutOff();
    OpensslInitPutOff(const OpensslInitPutOff&) = delete;
    OpensslInitPutOff& operator=(const OpensslInitPutOff&) = delete;
};

}  // namespace ostrel::platform
