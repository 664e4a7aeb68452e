#include "core/failure_cause.hpp"

#include <gtest/gtest.h>

#include "core/notices.hpp"
#include "platform/detail/curl_failure_cause.hpp"

namespace {

using ostrel::DocumentPart;
using ostrel::FailureCause;
using ostrel::FailureKind;
using ostrel::TrustStore;

FailureCause kind(FailureKind k, TrustStore store = TrustStore::openssl) {
    FailureCause c;
    c.kind = k;
    c.store = store;
    return c;
}

FailureCause status(long code) { return ostrel::http_status_cause(code); }

// Every cause as the user reads it: the sentence, the start of the hint, and
// the down notice's title.
TEST(FailureCause, SentenceHintAndTitleOfEachCause) {
    struct Case {
        FailureCause cause;
        std::string_view sentence;
        std::string_view hint_start;
        std::string_view title;
    };
    const std::string_view unreachable = "Ostrel router unreachable";
    const std::string_view elsewhere = "No Ostrel status at this address";
    const std::string_view untrusted = "Ostrel router's certificate not trusted";
    // clang-format off
    const Case cases[] = {
        {kind(FailureKind::refused), "The router's computer refused the connection: nothing is listening at that port.",
         "Check that the router is running", unreachable},
        {kind(FailureKind::name_not_found), "The router's host name was not found.", "Check the name in the address", unreachable},
        {kind(FailureKind::unreachable), "The router's computer or network cannot be reached.", "Check this computer's network", unreachable},
        {kind(FailureKind::timeout_connecting), "No connection to the router within 3 seconds.", "The computer may be off", unreachable},
        {kind(FailureKind::timeout_head), "The router accepted the connection but did not answer within 3 seconds.",
         "The router may be hung", unreachable},
        {kind(FailureKind::timeout_body), "The router's answer did not arrive whole within 3 seconds.", "The network", unreachable},
        {kind(FailureKind::certificate_self_signed), "The router's certificate is self-signed, so this computer does not trust it.",
         "To trust your own or a private authority", untrusted},
        {kind(FailureKind::certificate_expired), "The router's certificate has expired or is not valid yet.", "Renew", untrusted},
        {kind(FailureKind::certificate_other_name), "The router's certificate is for another name than the host in the address.",
         "Use the name", untrusted},
        {kind(FailureKind::tls_handshake), "The secure (TLS) connection to the router failed.", "Check that the router serves https",
         "Secure connection to Ostrel router failed"},
        {status(401), "The router wants a user name and password (HTTP 401 Unauthorized).",
         "The address can carry them: http://user:***@192.168.1.50:4000", "Ostrel router refused access"},
        {status(403), "The router wants a user name and password (HTTP 403 Forbidden).", "The address can carry them",
         "Ostrel router refused access"},
        {status(404), "The router has no status at this address (HTTP 404 Not Found).",
         "The address must be the router's base address, such as http://192.168.1.50:4000: the program adds \"/router/status\" itself.",
         elsewhere},
        {status(503), "The router itself reports a fault (HTTP 503 Service Unavailable).", "The router is reachable but not well",
         "Ostrel router reports a fault"},
        {status(599), "The router itself reports a fault (HTTP 599).", "The router is reachable", "Ostrel router reports a fault"},
        {status(407), "The proxy wants a user name and password (HTTP 407 Proxy Authentication Required).", "Put them in the proxy",
         "Proxy stopped the Ostrel request"},
        {status(302), "The router answered HTTP 302 Found instead of its status.", "The address may point at something other", elsewhere},
        {kind(FailureKind::web_page), "A web page answered, not the router's status.", "The address may point at something other", elsewhere},
        {kind(FailureKind::plain_text), "A plain-text page answered, not the router's status.", "The address may point", elsewhere},
        {FailureCause{FailureKind::not_status_document, 0, DocumentPart::healthy},
         "JSON answered, but not the router's status: a backend's \"healthy\" is missing or not true or false.",
         "The address may point at another service", elsewhere},
        {kind(FailureKind::bad_address), "The configured address cannot be requested.", "It must start with http://",
         "Ostrel router address not usable"},
        {kind(FailureKind::unknown), "", "", unreachable},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto why = ostrel::explain_failure(c.cause, "http://192.168.1.50:4000");
        EXPECT_EQ(why.sentence, c.sentence);
        EXPECT_TRUE(why.hint.starts_with(c.hint_start)) << why.hint;
        EXPECT_EQ(why.hint.empty(), c.hint_start.empty()) << c.sentence;
        EXPECT_EQ(ostrel::failure_notice_title(c.cause), c.title) << c.sentence;
    }
}

TEST(FailureCause, HintsShowMaskedCredentialsAndTheSystemsTrustStore) {
    EXPECT_EQ(ostrel::explain_failure(status(401), "https://router.lan").hint,
              "The address can carry them: https://user:***@router.lan");
    // An address with a password already: it was refused, and never shown.
    const auto refused = ostrel::explain_failure(status(401), "http://admin:s3cret@router.lan");
    EXPECT_EQ(refused.sentence, "The router refused the user name or password in the address (HTTP 401 Unauthorized).");
    EXPECT_EQ(refused.hint.find("s3cret"), std::string::npos);

    const auto linux_hint = ostrel::explain_failure(kind(FailureKind::certificate_unknown_authority), "").hint;
    EXPECT_NE(linux_hint.find("sudo update-ca-certificates"), std::string::npos);
    const auto windows_hint =
        ostrel::explain_failure(kind(FailureKind::certificate_unknown_authority, TrustStore::windows), "").hint;
    EXPECT_NE(windows_hint.find("Trusted Root Certification Authorities"), std::string::npos);
    EXPECT_EQ(windows_hint.find("update-ca-certificates"), std::string::npos);
}

// What answered a success status with a body that is no status document.
TEST(FailureCause, UnexpectedAnswerIsToldFromTheBody) {
    struct Case {
        std::string_view body;
        std::optional<std::string> content_type;
        std::string_view fault;
        FailureKind kind;
        DocumentPart part;
    };
    const std::optional<std::string> none;
    // clang-format off
    const Case cases[] = {
        {"<!DOCTYPE html>\n<html>", none, "expected value at line 1 column 1", FailureKind::web_page, DocumentPart::none},
        {"  \n<html>", none, "expected value at line 2 column 1", FailureKind::web_page, DocumentPart::none},
        {"Welcome", std::string("Text/HTML; charset=utf-8"), "expected value at line 1 column 1", FailureKind::web_page, DocumentPart::none},
        {"Not here", none, "expected ident at line 1 column 2", FailureKind::plain_text, DocumentPart::none},
        {" \r\n", none, "EOF while parsing a value at line 2 column 0", FailureKind::empty_answer, DocumentPart::none},
        {"{}", none, "missing field `backends` at line 1 column 2", FailureKind::not_status_document, DocumentPart::backends},
        {"{\"backends\":1}", none, "invalid type: integer `1`, expected a sequence at line 1 column 13",
         FailureKind::not_status_document, DocumentPart::backends},
        {"[1]", none, "invalid type: integer `1`, expected struct BackendStatusDto", FailureKind::not_status_document, DocumentPart::entry},
        {"7", none, "invalid type: integer `7`, expected struct RouterStatusDto", FailureKind::not_status_document, DocumentPart::whole},
        {"{\"a\":", none, "EOF while parsing a value at line 1 column 5", FailureKind::not_status_document, DocumentPart::not_json},
        {"{}x", none, "trailing characters at line 1 column 3", FailureKind::not_status_document, DocumentPart::trailing},
    };
    // clang-format on
    for (const Case& c : cases) {
        const FailureCause cause = ostrel::unexpected_answer_cause(c.body, c.content_type, c.fault);
        EXPECT_EQ(cause.kind, c.kind) << c.body;
        EXPECT_EQ(cause.part, c.part) << c.body;
    }
}

TEST(FailureCause, DocumentFaultNamesItsPart) {
    struct Case {
        std::string_view fault;
        DocumentPart part;
    };
    // clang-format off
    const Case cases[] = {
        {"missing field `url` at line 1 column 30", DocumentPart::url},
        {"missing field `healthy` at line 1 column 30", DocumentPart::healthy},
        {"missing field `active_requests` at line 1", DocumentPart::active_requests},
        {"invalid value: integer `-1`, expected u64 at line 1", DocumentPart::active_requests},
        {"invalid type: floating point `1.5`, expected u64", DocumentPart::active_requests},
        {"invalid type: string \"yes\", expected a boolean", DocumentPart::healthy},
        {"invalid type: integer `5`, expected a string", DocumentPart::text_value},
        {"duplicate field `url` at line 1", DocumentPart::duplicate},
        {"invalid length 1, expected struct BackendStatusDto with 3 elements", DocumentPart::too_few},
        {"expected `,` or `}` at line 1 column 9", DocumentPart::not_json},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(ostrel::document_fault_part(c.fault), c.part) << c.fault;
}

// What curl and the TLS library report, on each system, becomes one cause.
TEST(CurlFailureCause, TransferFactsOfBothSystems) {
    using ostrel::platform::TransferFacts;
    const auto facts = [](CURLcode code) {
        TransferFacts f;
        f.code = code;
        return f;
    };
    struct Case {
        std::string_view what;
        TransferFacts facts;
        FailureKind kind;
    };
    const auto with = [](TransferFacts f, auto change) {
        change(f);
        return f;
    };
    const TransferFacts windows = with(facts(CURLE_OK), [](TransferFacts& f) {
        f.store = TrustStore::windows;
        f.errors = ostrel::platform::windows_socket_errors;
    });
    const auto on_windows = [&](CURLcode code, auto change) {
        TransferFacts f = windows;
        f.code = code;
        change(f);
        return f;
    };
    // clang-format off
    const Case cases[] = {
        {"no such name", facts(CURLE_COULDNT_RESOLVE_HOST), FailureKind::name_not_found},
        {"refused", with(facts(CURLE_COULDNT_CONNECT), [](auto& f) { f.os_errno = 111; }), FailureKind::refused},
        {"no route", with(facts(CURLE_COULDNT_CONNECT), [](auto& f) { f.os_errno = 113; }), FailureKind::unreachable},
        {"refused, Windows", on_windows(CURLE_COULDNT_CONNECT, [](auto& f) { f.os_errno = 10061; }), FailureKind::refused},
        {"111 is no refusal on Windows", on_windows(CURLE_COULDNT_CONNECT, [](auto& f) { f.os_errno = 111; }), FailureKind::unreachable},
        {"time-out connecting", facts(CURLE_OPERATION_TIMEDOUT), FailureKind::timeout_connecting},
        {"time-out in TLS", with(facts(CURLE_OPERATION_TIMEDOUT), [](auto& f) { f.connected = true; f.https = true; }),
         FailureKind::timeout_tls},
        {"time-out for the head", with(facts(CURLE_OPERATION_TIMEDOUT), [](auto& f) { f.connected = true; f.https = true; f.tls_done = true; }),
         FailureKind::timeout_head},
        {"time-out over http", with(facts(CURLE_OPERATION_TIMEDOUT), [](auto& f) { f.connected = true; }), FailureKind::timeout_head},
        {"time-out in the body", with(facts(CURLE_OPERATION_TIMEDOUT), [](auto& f) { f.connected = true; f.head_complete = true; }),
         FailureKind::timeout_body},
        {"self-signed", with(facts(CURLE_PEER_FAILED_VERIFICATION), [](auto& f) { f.verify_result = 18; }), FailureKind::certificate_self_signed},
        {"unknown issuer", with(facts(CURLE_PEER_FAILED_VERIFICATION), [](auto& f) { f.verify_result = 20; }),
         FailureKind::certificate_unknown_authority},
        {"expired", with(facts(CURLE_PEER_FAILED_VERIFICATION), [](auto& f) { f.verify_result = 10; }), FailureKind::certificate_expired},
        {"curl's own name check", with(facts(CURLE_PEER_FAILED_VERIFICATION), [](auto& f) {
             f.error_text = "SSL: no alternative certificate subject name matches target host name 'x'"; }),
         FailureKind::certificate_other_name},
        {"revoked", with(facts(CURLE_PEER_FAILED_VERIFICATION), [](auto& f) { f.verify_result = 23; }), FailureKind::certificate_untrusted},
        {"Schannel untrusted root", on_windows(CURLE_PEER_FAILED_VERIFICATION, [](auto& f) {
             f.error_text = "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an authority that is not trusted."; }),
         FailureKind::certificate_unknown_authority},
        {"Schannel wrong name", on_windows(CURLE_PEER_FAILED_VERIFICATION, [](auto& f) {
             f.error_text = "schannel: SNI or certificate check failed: SEC_E_WRONG_PRINCIPAL (0x80090322)"; }),
         FailureKind::certificate_other_name},
        {"Schannel expired in the handshake", on_windows(CURLE_SSL_CONNECT_ERROR, [](auto& f) {
             f.error_text = "schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328)"; }),
         FailureKind::certificate_expired},
        {"Schannel chain time", on_windows(CURLE_PEER_FAILED_VERIFICATION, [](auto& f) {
             f.error_text = "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID"; }),
         FailureKind::certificate_expired},
        {"Schannel handshake", on_windows(CURLE_SSL_CONNECT_ERROR, [](auto& f) {
             f.error_text = "schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326)"; }),
         FailureKind::tls_handshake},
        {"no TLS at the port", facts(CURLE_SSL_CONNECT_ERROR), FailureKind::tls_handshake},
        {"proxy wants credentials", with(facts(CURLE_RECV_ERROR), [](auto& f) { f.connect_code = 407; }), FailureKind::proxy_credentials},
        {"proxy refused the tunnel", with(facts(CURLE_RECV_ERROR), [](auto& f) { f.connect_code = 403; }), FailureKind::proxy_failed},
        {"proxy name", facts(CURLE_COULDNT_RESOLVE_PROXY), FailureKind::proxy_failed},
        {"reset before the head", facts(CURLE_RECV_ERROR), FailureKind::reset},
        {"closed without a word", facts(CURLE_GOT_NOTHING), FailureKind::reset},
        {"closed within the head", facts(CURLE_OK), FailureKind::reset},
        {"body cut", with(facts(CURLE_PARTIAL_FILE), [](auto& f) { f.head_complete = true; }), FailureKind::body_cut},
        {"not HTTP", facts(CURLE_WEIRD_SERVER_REPLY), FailureKind::protocol},
        {"redirects", facts(CURLE_TOO_MANY_REDIRECTS), FailureKind::too_many_redirects},
    };
    // clang-format on
    for (const Case& c : cases) {
        const FailureCause cause = ostrel::platform::failure_cause(c.facts);
        EXPECT_EQ(cause.kind, c.kind) << c.what;
        EXPECT_EQ(cause.store, c.facts.store) << c.what;
    }
}

}  // namespace
