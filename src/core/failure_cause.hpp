// Why a poll failed, as a value beside its text: the HTTP layer and the
// status client say what they know, and the card and the notices turn it
// into one plain sentence and, where the user can act, a hint. The failure
// text itself (the console line, the log, the wizard) never changes for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/status_document.hpp"

namespace ostrel {

enum class FailureKind : std::uint8_t {
    unknown,                 // nothing known beyond the text
    bad_address,             // the address cannot be requested at all
    name_not_found,          // the host name does not resolve
    refused,                 // nothing listens at the port
    unreachable,             // no route to the host or its network
    timeout_connecting,      // the 3 seconds passed while connecting (the lookup included)
    timeout_tls,             // ... during the TLS handshake
    timeout_head,            // ... waiting for the response head
    timeout_body,            // ... while the body arrived
    certificate_self_signed,
    certificate_unknown_authority,
    certificate_expired,     // or not valid yet
    certificate_other_name,  // issued for another host name
    certificate_untrusted,   // not trusted for another reason
    tls_handshake,           // the TLS handshake failed (often: no TLS at that port)
    protocol,                // something answered, but not in HTTP
    proxy_failed,            // the proxy could not be reached or refused the tunnel
    proxy_credentials,       // the proxy wants a user name and password
    reset,                   // the connection broke off before an answer
    body_cut,                // the body broke off before it was whole
    too_many_redirects,
    redirect_scheme,         // a redirect to a scheme other than http or https
    http_status,             // any status outside 200-299; `status` holds it
    web_page,                // a success status, but an HTML page
    plain_text,              // a success status, but text that is no JSON
    empty_answer,            // a success status with an empty body
    not_status_document,     // JSON (or nearly), but not the status document; `part` says where
};

// Which part of a JSON answer did not fit the status document.
enum class DocumentPart : std::uint8_t {
    none,
    not_json,         // not well-formed JSON
    whole,            // neither an object nor a list
    backends,         // "backends" missing or not a list
    entry,            // an entry of "backends" is not an object
    url,              // a backend's "url" missing or not a text
    healthy,          // a backend's "healthy" missing or not true/false
    active_requests,  // a backend's "active_requests" missing or not a count
    text_value,       // "url" or "preferred_backend" is not a text
    duplicate,        // a field stands twice
    too_few,          // a list form with too few values
    trailing,         // more follows the document
};

// Where the system takes the certificates it trusts from, which decides how
// a private authority is added to them.
enum class TrustStore : std::uint8_t { openssl, windows };

struct FailureCause {
    FailureKind kind = FailureKind::unknown;
    long status = 0;  // http_status
    DocumentPart part = DocumentPart::none;
    TrustStore store = TrustStore::openssl;
    bool operator==(const FailureCause&) const = default;
};

// A failed poll: the finished text, shown as it stands, and why.
struct PollFailure {
    std::string text;
    FailureCause cause;
    PollFailure() = default;
    // A text alone (a failure of unknown cause).
    PollFailure(std::string failure_text, FailureCause why = {}) : text(std::move(failure_text)), cause(why) {}
    bool operator==(const PollFailure&) const = default;
};

// A poll's outcome: the document, or the finished error text shown to the
// user with its cause.
using PollOutcome = std::variant<RouterStatusDto, PollFailure>;

// What the user reads above the failure text.
struct FailureExplanation {
    std::string sentence;  // one plain sentence; empty when nothing is known beyond the text
    std::string hint;      // what to do about it; empty when there is nothing to do
    bool operator==(const FailureExplanation&) const = default;
};

// `router_url` is the configured address; a hint that shows it masks its password.
FailureExplanation explain_failure(const FailureCause& cause, std::string_view router_url);

// The title of a down notice for a failed poll.
std::string_view failure_notice_title(const FailureCause& cause);

// A success status whose body is not the status document: what answered,
// told from the decoded text, its Content-Type and the reader's fault.
FailureCause unexpected_answer_cause(std::string_view text, const std::optional<std::string>& content_type,
                                     std::string_view fault);
// The part of the document that the reader's fault names.
DocumentPart document_fault_part(std::string_view fault);
// Any status outside 200-299.
FailureCause http_status_cause(long status);

}  // namespace ostrel
