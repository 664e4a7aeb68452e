/*
 * Checks the exact wording of the error and status texts, and the phrase picked for an HTTP status
 * code. Both tests walk a table and compare whole strings, so a changed space or bracket fails a
 * row. The tables overlap: the phrases expected for 404, 500 and 509 in the second test also stand
 * inside the composed HTTP texts of the first.
 */
#include "core/status_messages.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/reason_phrase.hpp"

namespace ostrel {
namespace {

TEST(StatusMessages, ComposeEachText) {
    const std::string url = "http://192.168.1.50:4000/router/status";
    // `actual` owns its string because the functions build it while the table is filled;
    // `expected` can be a view because it points at a literal, which lives as long as the program.
    // The two builder_error_text rows show that without an address the " for url (...)" part is
    // left out altogether.
    const struct {
        std::string actual;
        std::string_view expected;
    } cases[] = {
        {builder_error_text(), "request failed: builder error"},
        {builder_error_text("router.local:4000/router/status"),
         "request failed: builder error for url (router.local:4000/router/status)"},
        {sending_error_text(url), "request failed: error sending request for url (http://192.168.1.50:4000/router/status)"},
        {redirect_error_text(url),
         "request failed: error following redirect for url (http://192.168.1.50:4000/router/status)"},
        {body_error_text(), "failed reading body: error decoding response body"},
        {unexpected_response_text(url, "missing field `backends` at line 1 column 2", "{}"),
         "unexpected response from http://192.168.1.50:4000/router/status: missing field `backends` at line 1 column 2 ({})"},
        {http_status_text(404, url, "Not found"), "HTTP 404 Not Found from http://192.168.1.50:4000/router/status (Not found)"},
        // An empty excerpt still has its parentheses; line breaks pass through.
        {http_status_text(500, url, ""), "HTTP 500 Internal Server Error from http://192.168.1.50:4000/router/status ()"},
        {http_status_text(509, url, "a\r\nb"),
         "HTTP 509 <unknown status code> from http://192.168.1.50:4000/router/status (a\r\nb)"},
        {unexpected_response_text(url, "expected value at line 1 column 1", "<html>\n<p>"),
         "unexpected response from http://192.168.1.50:4000/router/status: expected value at line 1 column 1 (<html>\n<p>)"},
    };
    // Both sides are printed on a mismatch, and the texts differ enough to tell the row.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(ReasonPhrase, StandardPhraseOrUnknown) {
    const struct {
        long status;
        std::string_view phrase;
    } cases[] = {
        {300, "Multiple Choices"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {404, "Not Found"},
        {413, "Payload Too Large"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        // Gaps in the list and codes outside it.
        {306, "<unknown status code>"},
        {419, "<unknown status code>"},
        {427, "<unknown status code>"},
        {509, "<unknown status code>"},
        {599, "<unknown status code>"},
        {999, "<unknown status code>"},
        {0, "<unknown status code>"},
    };
    // The code is printed because seven rows share the unknown phrase, and the phrase alone would
    // not tell which of them failed.
    for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
}  // namespace ostrel
