#include "core/shown_text.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/poll_view.hpp"
#include "core/status_messages.hpp"

namespace ostrel {
namespace {

TEST(MaskPassword, OnlyThePasswordOfTheUserInformationIsHidden) {
    const struct {
        std::string_view address, shown;
    } cases[] = {
        {"http://admin:s3cret@192.168.1.50:4000", "http://admin:***@192.168.1.50:4000"},
        {"https://admin:s3cret@router.lan/api/router/status", "https://admin:***@router.lan/api/router/status"},
        // A user name alone, an empty password, no user information: as they are.
        {"http://admin@192.168.1.50:4000", "http://admin@192.168.1.50:4000"},
        {"http://admin:@192.168.1.50:4000", "http://admin:@192.168.1.50:4000"},
        {"http://192.168.1.50:4000", "http://192.168.1.50:4000"},
        {"192.168.1.50:4000", "192.168.1.50:4000"},
        {"", ""},
        // The last "@" of the authority ends the user information; the first ":" ends the name.
        {"http://admin:p@ss:w@rd@host:1", "http://admin:***@host:1"},
        {"http://:s3cret@host", "http://:***@host"},
        {"http://a%3Ab:pa%40ss@host", "http://a%3Ab:***@host"},
        // An "@" in the path, query or fragment is no user information.
        {"http://host:4000/a:b@c", "http://host:4000/a:b@c"},
        {"http://host?x=a:b@c", "http://host?x=a:b@c"},
        {"http://host#a:b@c", "http://host#a:b@c"},
        {"http://admin:s3cret@host/x?u=a:b@c", "http://admin:***@host/x?u=a:b@c"},
        // Hand-written forms that a URL parser still reads as credentials.
        {"admin:s3cret@192.168.1.50:4000", "admin:***@192.168.1.50:4000"},
        {"HTTP://admin:s3cret@host", "HTTP://admin:***@host"},
        {"http:admin:s3cret@host", "http:admin:***@host"},
        {"http:\\\\admin:s3cret@host", "http:\\\\admin:***@host"},
        {"  http://admin:s3cret@host", "  http://admin:***@host"},
        {"foo://admin:s3cret@host/p", "foo://admin:***@host/p"},
        // A backslash is not taken as the end of the authority: more is hidden, never less.
        {"http://admin:pa\\ss@host", "http://admin:***@host"},
        // Non-ASCII passwords.
        {"http://admin:gr\xc3\xbc\xc3\x9f@host", "http://admin:***@host"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_password(c.address), c.shown) << c.address;
}

// Every composed text that names an address shows it masked, and never the password.
TEST(MaskPassword, EveryTextThatNamesAnAddressGoesThroughIt) {
    const std::string base = "http://admin:s3cret@10.0.0.1:4000";
    const std::string request = base + "/router/status";
    const std::string shown = "http://admin:***@10.0.0.1:4000/router/status";
    EXPECT_EQ(sending_error_text(request), "request failed: error sending request for url (" + shown + ")");
    EXPECT_EQ(redirect_error_text("http://other:hunter2@10.0.0.2/x"),
              "request failed: error following redirect for url (http://other:***@10.0.0.2/x)");
    EXPECT_EQ(builder_error_text("ftp://other:hunter2@10.0.0.2/x"),
              "request failed: builder error for url (ftp://other:***@10.0.0.2/x)");
    EXPECT_EQ(http_status_text(401, request, ""), "HTTP 401 Unauthorized from " + shown + " ()");
    EXPECT_EQ(unexpected_response_text(request, "expected value at line 1 column 1", "x"),
              "unexpected response from " + shown + ": expected value at line 1 column 1 (x)");

    const RouterStatusDto document{std::nullopt, {{"http://b1", true, 0}}};
    const PollOutcome failed = std::string("HTTP 503 Service Unavailable from " + shown + " ()");
    for (const PollOutcome& outcome : {PollOutcome{document}, failed}) {
        const TrayView view = compose_view(base, outcome);
        EXPECT_EQ(view.tooltip.find("s3cret"), std::string::npos) << view.tooltip;
        EXPECT_NE(view.tooltip.find("http://admin:***@10.0.0.1:4000"), std::string::npos) << view.tooltip;
        EXPECT_EQ(view.title.find("s3cret"), std::string::npos);
        const LogStep step = log_step(LogState{}, base, outcome);
        ASSERT_TRUE(step.line);
        EXPECT_TRUE(step.line->text.starts_with("Router [http://admin:***@10.0.0.1:4000] status ")) << step.line->text;
        EXPECT_EQ(step.line->text.find("s3cret"), std::string::npos);
    }
}

TEST(ControlPictures, ControlsBecomeVisibleStandIns) {
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"plain text: \xf0\x9f\x94\xb4 ok", "plain text: \xf0\x9f\x94\xb4 ok"},
        // Line feed and tab stay; every other C0 control shows as its picture.
        {"a\nb\tc", "a\nb\tc"},
        {std::string_view("\0", 1), "\xe2\x90\x80"},                                    // NUL -> U+2400
        {"\x07", "\xe2\x90\x87"},                                                        // BEL -> U+2407
        {"\x08", "\xe2\x90\x88"},                                                        // BS  -> U+2408
        {"\r", "\xe2\x90\x8d"},                                                          // CR  -> U+240D
        {"\x1b", "\xe2\x90\x9b"},                                                        // ESC -> U+241B
        {"\x1f", "\xe2\x90\x9f"},                                                        // US  -> U+241F
        {"\x7f", "\xe2\x90\xa1"},                                                        // DEL -> U+2421
        // C1 controls, as UTF-8 characters, become U+FFFD; so does a byte that is not UTF-8.
        {"\xc2\x80", "\xef\xbf\xbd"},
        {"\xc2\x9b" "31m", "\xef\xbf\xbd" "31m"},
        {"\xc2\x9f", "\xef\xbf\xbd"},
        {"\xc2\xa0", "\xc2\xa0"},  // U+00A0 is no control
        {"\x9b" "2J", "\xef\xbf\xbd" "2J"},
        // The sequences a hostile body would send to a terminal.
        {"\x1b]0;title\x07", "\xe2\x90\x9b]0;title\xe2\x90\x87"},
        {"\x1b[2J", "\xe2\x90\x9b[2J"},
        {"\x1b]52;c;aGk=\x07", "\xe2\x90\x9b]52;c;aGk=\xe2\x90\x87"},
        {"FAILED\rOK", "FAILED\xe2\x90\x8dOK"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_control_pictures(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace ostrel
