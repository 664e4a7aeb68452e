// Why a libcurl transfer failed, from what curl and the TLS library report
// once it has ended. Pure, so both systems' tables are tested on either.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "core/failure_cause.hpp"

namespace ostrel::platform {

// The system error numbers that tell connection failures apart.
// Any other error of a connection that did not stand counts as unreachable.
struct SocketErrors {
    long refused, timed_out;
};
inline constexpr SocketErrors linux_socket_errors{111, 110};        // ECONNREFUSED, ETIMEDOUT
inline constexpr SocketErrors windows_socket_errors{10061, 10060};  // WSAECONNREFUSED, WSAETIMEDOUT

// What is known about a transfer that ended with `code`.
struct TransferFacts {
    CURLcode code = CURLE_OK;
    long os_errno = 0;           // CURLINFO_OS_ERRNO
    long verify_result = 0;      // CURLINFO_SSL_VERIFYRESULT (OpenSSL's X509_V_* number)
    long connect_code = 0;       // CURLINFO_HTTP_CONNECTCODE: a proxy's answer to CONNECT
    std::string_view error_text; // curl's error buffer (Schannel names its SEC_E_ / CERT_ codes there)
    bool connected = false;      // the TCP connection stood (CURLINFO_CONNECT_TIME_T > 0)
    bool tls_done = false;       // the TLS handshake ended (CURLINFO_APPCONNECT_TIME_T > 0)
    bool https = false;          // the last URL requested is https
    bool head_complete = false;  // the final response head arrived
    TrustStore store = TrustStore::openssl;
    SocketErrors errors = linux_socket_errors;
};

namespace detail {

inline bool mentions(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// OpenSSL's verification result (X509_V_ERR_*), or on Schannel the codes
// that curl writes into its error buffer.
inline FailureKind certificate_kind(const TransferFacts& f) {
    switch (f.verify_result) {
    case 18:  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
        return FailureKind::certificate_self_signed;
    case 2:   // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 20:  // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
        return FailureKind::certificate_unknown_authority;
    case 9:   // X509_V_ERR_CERT_NOT_YET_VALID
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
        return FailureKind::certificate_expired;
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
    case 64:  // X509_V_ERR_IP_ADDRESS_MISMATCH
        return FailureKind::certificate_other_name;
    default: break;
    }
    const std::string_view e = f.error_text;
    // curl checks the name itself after OpenSSL's verification passed.
    if (mentions(e, "no alternative certificate subject name matches") || mentions(e, "does not match target host") ||
        mentions(e, "SEC_E_WRONG_PRINCIPAL") || mentions(e, "CERT_E_CN_NO_MATCH") ||
        mentions(e, "failed to match connection hostname") || mentions(e, "certificate name verification failed"))
        return FailureKind::certificate_other_name;
    if (mentions(e, "SEC_E_CERT_EXPIRED") || mentions(e, "CERT_E_EXPIRED") || mentions(e, "CERT_TRUST_IS_NOT_TIME_VALID"))
        return FailureKind::certificate_expired;
    if (mentions(e, "SEC_E_UNTRUSTED_ROOT") || mentions(e, "CERT_E_UNTRUSTEDROOT") ||
        mentions(e, "CERT_TRUST_IS_UNTRUSTED_ROOT") || mentions(e, "CERT_TRUST_IS_PARTIAL_CHAIN") ||
        mentions(e, "CERT_E_CHAINING") || mentions(e, "SEC_E_ISSUING_CA_UNTRUSTED"))
        return FailureKind::certificate_unknown_authority;
    return FailureKind::certificate_untrusted;
}

inline FailureKind connect_kind(const TransferFacts& f) {
    const long e = f.os_errno;
    if (e == f.errors.refused) return FailureKind::refused;
    if (e == f.errors.timed_out) return FailureKind::timeout_connecting;
    return FailureKind::unreachable;
}

inline FailureKind timeout_kind(const TransferFacts& f) {
    if (!f.connected) return FailureKind::timeout_connecting;
    if (f.https && !f.tls_done) return FailureKind::timeout_tls;
    return f.head_complete ? FailureKind::timeout_body : FailureKind::timeout_head;
}

inline FailureKind transfer_kind(const TransferFacts& f) {
    if (f.connect_code == 407) return FailureKind::proxy_credentials;
    if (f.connect_code != 0 && (f.connect_code < 200 || f.connect_code > 299)) return FailureKind::proxy_failed;
    switch (f.code) {
    case CURLE_OK:  // a connection closed within the head
        return FailureKind::reset;
    case CURLE_COULDNT_RESOLVE_HOST: return FailureKind::name_not_found;
    case CURLE_COULDNT_RESOLVE_PROXY: return FailureKind::proxy_failed;
    case CURLE_COULDNT_CONNECT: return connect_kind(f);
    case CURLE_OPERATION_TIMEDOUT: return timeout_kind(f);
    case CURLE_PEER_FAILED_VERIFICATION: return certificate_kind(f);
    case CURLE_SSL_CONNECT_ERROR:
        // Schannel tells a certificate it refuses in the handshake.
        if (mentions(f.error_text, "SEC_E_") && (mentions(f.error_text, "CERT") || mentions(f.error_text, "ROOT") ||
                                                 mentions(f.error_text, "PRINCIPAL")))
            return certificate_kind(f);
        return FailureKind::tls_handshake;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED: return FailureKind::tls_handshake;
    case CURLE_TOO_MANY_REDIRECTS: return FailureKind::too_many_redirects;
    case CURLE_UNSUPPORTED_PROTOCOL: return FailureKind::redirect_scheme;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_BAD_CONTENT_ENCODING: return FailureKind::protocol;
    case CURLE_PROXY: return FailureKind::proxy_failed;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return f.head_complete ? FailureKind::body_cut : FailureKind::reset;
    default: return FailureKind::unknown;
    }
}

}  // namespace detail

inline FailureCause failure_cause(const TransferFacts& facts) {
    FailureCause cause;
    cause.kind = detail::transfer_kind(facts);
    cause.store = facts.store;
    return cause;
}

}  // namespace ostrel::platform
