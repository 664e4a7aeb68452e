#include "core/failure_cause.hpp"

#include "core/notices.hpp"
#include "core/reason_phrase.hpp"
#include "core/shown_text.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

// Short enough to stand whole with the sentence in a notice (the shell's
// 255 units); the user's guide has the steps.
constexpr std::string_view trust_hint_windows =
    "To trust your own or a private authority, add its certificate to \"Trusted Root Certification "
    "Authorities\" (certmgr.msc), then restart ostrel-tray.";
constexpr std::string_view trust_hint_openssl =
    "To trust your own or a private authority, copy its certificate (.crt) to /usr/local/share/ca-certificates/, "
    "run \"sudo update-ca-certificates\", then restart ostrel-tray.";

std::string trust_hint(const FailureCause& cause) {
    return std::string(cause.store == TrustStore::windows ? trust_hint_windows : trust_hint_openssl);
}

// The address with a user name and a masked password in it, as the user
// would write them: "http://user:***@192.168.1.50:4000".
std::string with_credentials(std::string_view router_url) {
    const std::string shown = mask_password(router_url);
    const std::size_t scheme_end = shown.find("://");
    const std::size_t at = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    std::string out = shown;
    out.insert(at, "user:***@");
    return out;
}

// Whether the address already carries user information.
bool has_credentials(std::string_view router_url) {
    const std::size_t scheme_end = router_url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = router_url.find_first_of("/?#", start);
    return router_url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)
               .find('@') != std::string_view::npos;
}

std::string status_words(long status) {
    std::string words = "HTTP " + std::to_string(status);
    const std::string_view phrase = reason_phrase(status);
    if (!phrase.starts_with("<")) words.append(" ").append(phrase);
    return words;
}

std::string_view part_words(DocumentPart part) {
    switch (part) {
    case DocumentPart::none:
    case DocumentPart::not_json: return "it is not well-formed JSON";
    case DocumentPart::whole: return "it is neither an object nor a list";
    case DocumentPart::backends: return "it has no list \"backends\"";
    case DocumentPart::entry: return "an entry of \"backends\" is not an object";
    case DocumentPart::url: return "a backend has no \"url\"";
    case DocumentPart::healthy: return "a backend's \"healthy\" is missing or not true or false";
    case DocumentPart::active_requests: return "a backend's \"active_requests\" is missing or not a whole number from 0 up";
    case DocumentPart::text_value: return "a backend's \"url\" or the \"preferred_backend\" is not a quoted text";
    case DocumentPart::duplicate: return "a field stands twice";
    case DocumentPart::too_few: return "a list stands for a record but holds too few values";
    case DocumentPart::trailing: return "more follows after the document";
    }
    return "it is not well-formed JSON";
}

constexpr std::string_view elsewhere_hint =
    "The address may point at something other than the Ostrel router: check the host and the port.";

FailureExplanation explain_status(const FailureCause& cause, std::string_view router_url) {
    const long s = cause.status;
    const std::string words = status_words(s);
    if (s == 401 || s == 403) {
        if (has_credentials(router_url)) {
            return {"The router refused the user name or password in the address (" + words + ").",
                    "Check the user name and the password in the configured address."};
        }
        return {"The router wants a user name and password (" + words + ").",
                "The address can carry them: " + with_credentials(router_url)};
    }
    if (s == 404) {
        return {"The router has no status at this address (" + words + ").",
                "The address must be the router's base address, such as http://192.168.1.50:4000: the program "
                "adds \"/router/status\" itself."};
    }
    if (s == 407) {
        return {"The proxy wants a user name and password (" + words + ").",
                "Put them in the proxy setting, as http://user:password@proxy:port."};
    }
    if (s >= 500 && s <= 599) {
        return {"The router itself reports a fault (" + words + ").",
                "The router is reachable but not well: look at the router's own log."};
    }
    return {"The router answered " + words + " instead of its status.", std::string(elsewhere_hint)};
}

}  // namespace

FailureExplanation explain_failure(const FailureCause& cause, std::string_view router_url) {
    switch (cause.kind) {
    case FailureKind::unknown: return {};  // the text says all that is known
    case FailureKind::bad_address:
        return {"The configured address cannot be requested.",
                "It must start with http:// or https:// and name the router's host, such as "
                "http://192.168.1.50:4000."};
    case FailureKind::name_not_found:
        return {"The router's host name was not found.",
                "Check the name in the address, or use the router's IP address."};
    case FailureKind::refused:
        return {"The router's computer refused the connection: nothing is listening at that port.",
                "Check that the router is running and that the port in the address is its port."};
    case FailureKind::unreachable:
        return {"The router's computer or network cannot be reached.",
                "Check this computer's network connection (and VPN) and the host in the address."};
    case FailureKind::timeout_connecting:
        return {"No connection to the router within 3 seconds.",
                "The computer may be off, or a firewall may drop the connection."};
    case FailureKind::timeout_tls:
        return {"The secure (TLS) connection was not set up within 3 seconds.",
                "Check that the router serves https at that port."};
    case FailureKind::timeout_head:
        return {"The router accepted the connection but did not answer within 3 seconds.",
                "The router may be hung or overloaded: look at the router."};
    case FailureKind::timeout_body:
        return {"The router's answer did not arrive whole within 3 seconds.",
                "The network or the router is too slow for now."};
    case FailureKind::certificate_self_signed:
        return {"The router's certificate is self-signed, so this computer does not trust it.", trust_hint(cause)};
    case FailureKind::certificate_unknown_authority:
        return {"The router's certificate comes from an authority this computer does not trust.",
                trust_hint(cause)};
    case FailureKind::certificate_expired:
        return {"The router's certificate has expired or is not valid yet.",
                "Renew the router's certificate, and check this computer's clock."};
    case FailureKind::certificate_other_name:
        return {"The router's certificate is for another name than the host in the address.",
                "Use the name that the certificate was issued for in the address."};
    case FailureKind::certificate_untrusted:
        return {"The router's certificate is not trusted.", trust_hint(cause)};
    case FailureKind::tls_handshake:
        return {"The secure (TLS) connection to the router failed.",
                "Check that the router serves https at that port; if it serves plain http, the address must "
                "start with http://."};
    case FailureKind::protocol:
        return {"Something answered at that port, but not in HTTP.", std::string(elsewhere_hint)};
    case FailureKind::proxy_failed:
        return {"The proxy could not be reached or did not pass the request on.",
                "Check the proxy settings of this computer."};
    case FailureKind::proxy_credentials:
        return {"The proxy wants a user name and password.",
                "Put them in the proxy setting, as http://user:password@proxy:port."};
    case FailureKind::reset:
        return {"The connection to the router broke off before its answer arrived.",
                "The router may have stopped or restarted; the next poll tries again."};
    case FailureKind::body_cut:
        return {"The router's answer broke off before it arrived whole.",
                "The router may have stopped or restarted; the next poll tries again."};
    case FailureKind::too_many_redirects:
        return {"The address redirects more than 10 times in a row.", std::string(elsewhere_hint)};
    case FailureKind::redirect_scheme:
        return {"The address redirects to an address that is not http or https.", std::string(elsewhere_hint)};
    case FailureKind::http_status: return explain_status(cause, router_url);
    case FailureKind::web_page:
        return {"A web page answered, not the router's status.", std::string(elsewhere_hint)};
    case FailureKind::plain_text:
        return {"A plain-text page answered, not the router's status.", std::string(elsewhere_hint)};
    case FailureKind::empty_answer:
        return {"The router answered with an empty page, not its status.", std::string(elsewhere_hint)};
    case FailureKind::not_status_document:
        return {"JSON answered, but not the router's status: " + std::string(part_words(cause.part)) + ".",
                "The address may point at another service, or the router's version may not match this program."};
    }
    return {};
}

std::string_view failure_notice_title(const FailureCause& cause) {
    switch (cause.kind) {
    case FailureKind::certificate_self_signed:
    case FailureKind::certificate_unknown_authority:
    case FailureKind::certificate_expired:
    case FailureKind::certificate_other_name:
    case FailureKind::certificate_untrusted: return "Ostrel router's certificate not trusted";
    case FailureKind::tls_handshake: return "Secure connection to Ostrel router failed";
    case FailureKind::proxy_failed:
    case FailureKind::proxy_credentials: return "Proxy stopped the Ostrel request";
    case FailureKind::bad_address: return "Ostrel router address not usable";
    case FailureKind::http_status:
        if (cause.status == 401 || cause.status == 403) return "Ostrel router refused access";
        if (cause.status == 407) return "Proxy stopped the Ostrel request";
        if (cause.status >= 500 && cause.status <= 599) return "Ostrel router reports a fault";
        return "No Ostrel status at this address";
    case FailureKind::web_page:
    case FailureKind::plain_text:
    case FailureKind::empty_answer:
    case FailureKind::not_status_document:
    case FailureKind::protocol:
    case FailureKind::too_many_redirects:
    case FailureKind::redirect_scheme: return "No Ostrel status at this address";
    default: return router_unreachable_title;
    }
}

DocumentPart document_fault_part(std::string_view fault) {
    const auto has = [&](std::string_view s) { return fault.find(s) != std::string_view::npos; };
    if (fault.starts_with("missing field `backends`")) return DocumentPart::backends;
    if (fault.starts_with("missing field `url`")) return DocumentPart::url;
    if (fault.starts_with("missing field `healthy`")) return DocumentPart::healthy;
    if (fault.starts_with("missing field `active_requests`")) return DocumentPart::active_requests;
    if (fault.starts_with("duplicate field")) return DocumentPart::duplicate;
    if (fault.starts_with("invalid length")) return DocumentPart::too_few;
    if (fault.starts_with("trailing characters")) return DocumentPart::trailing;
    if (fault.starts_with("invalid type") || fault.starts_with("invalid value")) {
        if (has("expected struct RouterStatusDto")) return DocumentPart::whole;
        if (has("expected struct BackendStatusDto")) return DocumentPart::entry;
        if (has("expected a sequence")) return DocumentPart::backends;
        if (has("expected a boolean")) return DocumentPart::healthy;
        if (has("expected a string")) return DocumentPart::text_value;
        return DocumentPart::active_requests;  // the one number of the document
    }
    return DocumentPart::not_json;
}

FailureCause unexpected_answer_cause(std::string_view text, const std::optional<std::string>& content_type,
                                     std::string_view fault) {
    FailureCause cause;
    const std::string_view body = trim_whitespace(text);
    const bool html_type = content_type && (starts_with_ignoring_ascii_case(trim_whitespace(*content_type), "text/html") ||
                                            starts_with_ignoring_ascii_case(trim_whitespace(*content_type), "application/xhtml"));
    if (body.empty()) {
        cause.kind = FailureKind::empty_answer;
    } else if (body.front() == '<' || html_type) {
        cause.kind = FailureKind::web_page;
    } else if (const DocumentPart part = document_fault_part(fault);
               part == DocumentPart::not_json && body.front() != '{' && body.front() != '[') {
        cause.kind = FailureKind::plain_text;
    } else {
        cause.kind = FailureKind::not_status_document;
        cause.part = part;
    }
    return cause;
}

FailureCause http_status_cause(long status) {
    FailureCause cause;
    cause.kind = FailureKind::http_status;
    cause.status = status;
    return cause;
}

}  // namespace ostrel
