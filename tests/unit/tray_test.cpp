/*
 * Drives ostrel::Tray against a fake facility, so that no real notification area is needed.
 * Tray::create takes the facility over and makes the start image and the icon; each full present
 * then replaces image, title, tooltip and menu and hands over a card. The fakes write what they
 * are asked to do into a Journal owned by the test, which can also arm failures in it. The tests
 * compare the order of calls, the counts of live objects and the recorded cards. The Journal must
 * outlive the Tray, because the fakes' destructors still write to it.
 */
#include "app/tray.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/exit.hpp"

namespace {

namespace platform = ostrel::platform;

// What the fake facility saw, in order, shared with the test after the Tray
// has taken the facility over.
struct Journal {
    // Each entry holds the step with its arguments, so comparing the whole list checks order and
    // values at once.
    std::vector<std::string> calls;
    // Also the source of image ids: "set_image 2" in `calls` means the second image asked for, the
    // start icon's being the first.
    int images_made = 0;
    // This count and the menus' go up in the fakes' constructors and down in their destructors, so
    // a value above the expected one shows an object that was not released.
    int images_alive = 0;
    int menus_alive = 0;
    bool icon_alive = false;
    // A copy made when the menu is handed over, readable even after that menu has been replaced.
    std::vector<ostrel::MenuItem> last_menu;
    std::vector<ostrel::StatusCard> cards;  // apart from `calls`: the card is no step of the view
    std::vector<bool> card_times_only;      // each card's: set again for its times only

    // Failures to inject: the n-th call (1-based) of that kind fails, 0 = never.
    int fail_make_image_at = 0;
    bool fail_create = false;
    bool fail_set_image = false;
    bool fail_set_tooltip = false;
    int fail_append_at = 0;
    // Carries the error itself, because its text ends up in the message the test expects; while it
    // is empty, placement succeeds.
    std::optional<platform::Error> placement_failure;
    // Runs on over all menus of a Journal and is not reset for a new one, so `fail_append_at`
    // counts from the first item of the first menu.
    int appends = 0;

    // Sides a shell of many sizes draws the image at; empty: the 16 x 16 only.
    std::vector<int> shell_sides;
    // One entry for each sized image in the order made: index 0 is the start icon's, index 1 the
    // first poll's.
    std::vector<platform::TrayFacility::ImageDrawing> drawings;  // as such a shell keeps them
};

struct FakeImage : platform::TrayImage {
    FakeImage(Journal& j, int id) : journal(j), id(id) { ++journal.images_alive; }
    ~FakeImage() override { --journal.images_alive; }
    Journal& journal;
    int id;
};

struct FakeMenu : platform::TrayMenu {
    explicit FakeMenu(Journal& j) : journal(j) { ++journal.menus_alive; }
    ~FakeMenu() override { --journal.menus_alive; }
    platform::Result<> append(const ostrel::MenuItem& item) override {
        // Logged before the failure check, so a refused item still shows up in `calls` as the last
        // step tried.
        journal.calls.push_back("append " + item.text + (item.enabled ? " enabled" : " disabled") +
                                (item.action == ostrel::MenuAction::quit ? " quits" : ""));
        // Counting before comparing makes the first item number 1, so the default 0 never matches.
        if (++journal.appends == journal.fail_append_at) return platform::Error{"menu item refused"};
        items.push_back(item);
        return {};
    }
    Journal& journal;
    std::vector<ostrel::MenuItem> items;
};

struct FakeIcon : platform::TrayIcon {
    explicit FakeIcon(Journal& j) : journal(j) { journal.icon_alive = true; }
    ~FakeIcon() override { journal.icon_alive = false; }
    platform::Result<> set_image(std::unique_ptr<platform::TrayImage> next) override {
        // The cast holds because the images come from FakeFacility, which makes nothing but
        // FakeImage. The id has to be read before `next` is moved from.
        journal.calls.push_back("set_image " + std::to_string(static_cast<FakeImage&>(*next).id));
        // On refusal the earlier image stays with the icon, and the new one is destroyed with the
        // parameter.
        if (journal.fail_set_image) return platform::Error{"image refused"};
        image = std::move(next);
        return {};
    }
    void set_title(std::string_view title) override { journal.calls.push_back("set_title " + std::string(title)); }
    platform::Result<> set_tooltip(std::string_view tooltip) override {
        journal.calls.push_back("set_tooltip " + std::string(tooltip));
        if (journal.fail_set_tooltip) return platform::Error{"tooltip refused"};
        return {};
    }
    void set_menu(std::unique_ptr<platform::TrayMenu> next) override {
        // Copied before the move below, which leaves `next` empty.
        journal.last_menu = static_cast<FakeMenu&>(*next).items;
        journal.calls.push_back("set_menu");
        // Taking the new menu destroys the one held before, which brings `menus_alive` back to 1.
        menu = std::move(next);
    }
    ostrel::NoticeFate notify(std::string_view title, std::string_view text) override {
        journal.calls.push_back("notify " + std::string(title) + " | " + std::string(text));
        return ostrel::NoticeFate::delivered;
    }
    // Asking for the placement is not logged, so the expected lists of calls hold only steps that
    // change the view.
    platform::Result<> placement() const override {
        if (journal.placement_failure) return *journal.placement_failure;
        return {};
    }
    void set_card(const ostrel::StatusCard& card) override {
        journal.cards.push_back(card);
        journal.card_times_only.push_back(false);
    }
    void set_card_times(const ostrel::StatusCard& card) override {
        journal.cards.push_back(card);
        journal.card_times_only.push_back(true);
    }
    Journal& journal;
    std::unique_ptr<platform::TrayImage> image;
    std::unique_ptr<platform::TrayMenu> menu;
};

struct FakeFacility : platform::TrayFacility {
    explicit FakeFacility(Journal& j) : journal(j) {}
    platform::Result<std::unique_ptr<platform::TrayImage>> make_image(std::span<const std::uint8_t> rgba, int width,
                                                                      int height) override {
        // The number is taken before the failure check, so a refused image uses one up too. With
        // `fail_make_image_at` = 2 the start icon succeeds and the first poll's image fails.
        const int n = ++journal.images_made;
        // Name the image by its first pixel's red byte so tests see which colour went where.
        journal.calls.push_back("make_image " + std::to_string(width) + "x" + std::to_string(height) + " " +
                                std::to_string(rgba.size()) + " r" + std::to_string(rgba[0]));
        if (n == journal.fail_make_image_at) return platform::Error{"no memory for the bitmap"};
        return std::unique_ptr<platform::TrayImage>(std::make_unique<FakeImage>(journal, n));
    }
    platform::Result<std::unique_ptr<platform::TrayImage>> make_sized_image(ImageDrawing draw,
                                                                            std::string description) override {
        // With no sides set, the base class's own version runs. It ends up in make_image with a
        // single 16 x 16 drawing, as the journals of the tests without `shell_sides` show.
        if (journal.shell_sides.empty()) return TrayFacility::make_sized_image(std::move(draw), std::move(description));
        std::string call = "make_sized_image";
        for (int side : journal.shell_sides) {
            // Each side is drawn afresh instead of scaled from another, and the byte count logged
            // is side * side * 4, so 1936 for side 22.
            const std::vector<std::uint8_t> pixels = draw(side);
            call +=
                " " + std::to_string(side) + ":" + std::to_string(pixels.size()) + " r" + std::to_string(pixels.at(0));
        }
        journal.calls.push_back(call + " | " + description);
        // Moved only after the loop has finished calling it. Keeping it lets a test draw the image
        // again at another side, long after the poll.
        journal.drawings.push_back(std::move(draw));
        // Shares its counter with make_image, so ids stay unique, but does not look at
        // `fail_make_image_at`.
        return std::unique_ptr<platform::TrayImage>(std::make_unique<FakeImage>(journal, ++journal.images_made));
    }
    platform::Result<std::unique_ptr<platform::TrayIcon>> create_icon(
        std::string_view tooltip, std::unique_ptr<platform::TrayImage> image) override {
        journal.calls.push_back("create_icon " + std::string(tooltip) + " image " +
                                std::to_string(static_cast<FakeImage&>(*image).id));
        // Returning before the icon is built leaves `icon_alive` false, and the image passed in is
        // released with the parameter.
        if (journal.fail_create) return platform::Error{"the shell refused the icon"};
        // Held as a FakeIcon until its image is in place, since the interface type has no such
        // member.
        auto icon = std::make_unique<FakeIcon>(journal);
        icon->image = std::move(image);
        return std::unique_ptr<platform::TrayIcon>(std::move(icon));
    }
    std::unique_ptr<platform::TrayMenu> make_menu() override {
        journal.calls.push_back("make_menu");
        return std::make_unique<FakeMenu>(journal);
    }
    Journal& journal;
};

ostrel::Tray make_tray(Journal& journal) {
    // Leaves the clock and the icon style at their defaults; tests that need fixed times or plain
    // icons call create themselves.
    return ostrel::Tray::create("http://r", std::make_unique<FakeFacility>(journal));
}

// Runs `f`, expecting it to end the program with `code`; returns what it wrote to standard error.
template <class F>
std::string expect_exit(int code, F f) {
    // The capture has to start before `f` runs, or what `f` writes on its way out would be lost.
    testing::internal::CaptureStderr();
    try {
        f();
        // Reached only when `f` returns normally, so a step that should have ended the program
        // can't pass unnoticed.
        ADD_FAILURE() << "no ExitRequest";
    } catch (const ostrel::ExitRequest& exit) {
        EXPECT_EQ(exit.code, code);
    }
    // Flushed with the latest possible deadline before the capture ends, so that console text
    // still waiting to be written is part of the result.
    ostrel::platform::flush_console(std::chrono::steady_clock::time_point::max());
    return testing::internal::GetCapturedStderr();
}

TEST(Tray, CreateShowsRedIconWithStartTooltipAndNothingElse) {
    Journal journal;
    ostrel::Tray tray = make_tray(journal);
    // 16 * 16 pixels of 4 bytes make 1024, and red 220 is the colour for no good result yet. No
    // title, menu or card is set before the first poll.
    const std::vector<std::string> expected{"make_image 16x16 1024 r220", "create_icon Ostrel Status image 1"};
    EXPECT_EQ(journal.calls, expected);
    EXPECT_EQ(tray.router_url(), "http://r");
    EXPECT_TRUE(journal.icon_alive);
}

TEST(Tray, PresentAppliesImageTitleTooltipMenuInOrder) {
    Journal journal;
    {
        ostrel::Tray tray = make_tray(journal);
        // Drops what create logged, so the list below starts with the first step of present.
        journal.calls.clear();
        tray.present("http://r", ostrel::PollOutcome{ostrel::RouterStatusDto{std::nullopt, {{"http://b", true, 0}}}});
        const std::vector<std::string> expected{
            "make_image 16x16 1024 r64",
            "set_image 2",
            "set_title Ostrel (1/1)",
            "set_tooltip Router: http://r\nManaged LLM Endpoints:\n\u2022 http://b: \U0001F7E2 Online",
            "make_menu",
            "append Status: 1/1 online disabled",
            "append \u25CF http://b: Online disabled",
            "append Quit Tray enabled quits",
            "set_menu"};
        EXPECT_EQ(journal.calls, expected);

        // Every result replaces all four, also when nothing changed (a
        // failure's menu has no backend rows).
        for (int i = 0; i < 100; ++i) tray.present("http://r", ostrel::PollOutcome{std::string("refused")});
        // The first result logged 9 calls. A failure has one menu item fewer and so logs 8, which
        // makes 9 + 8 * 100 = 809 in all.
        EXPECT_EQ(journal.calls.size(), expected.size() + (expected.size() - 1) * 100);
        EXPECT_EQ(journal.calls.back(), "set_menu");
        ASSERT_EQ(journal.last_menu.size(), 2u);
        EXPECT_EQ(journal.last_menu[0].text, "Status: error");
        EXPECT_FALSE(journal.last_menu[0].enabled);
        // Earlier images and menus are released as they are replaced.
        EXPECT_EQ(journal.images_alive, 1);
        EXPECT_EQ(journal.menus_alive, 1);
    }
    // The Tray went out of scope at the brace above, and must have taken icon, image and menu with
    // it.
    EXPECT_FALSE(journal.icon_alive);
    EXPECT_EQ(journal.images_alive, 0);
    EXPECT_EQ(journal.menus_alive, 0);
}

TEST(Tray, AShellOfManySizesGetsTheStateAtEachAndCanDrawItAgainLater) {
    Journal journal;
    journal.shell_sides = {16, 22, 32, 64};
    ostrel::Tray tray = make_tray(journal);
    tray.present("http://r", ostrel::PollOutcome{ostrel::RouterStatusDto{std::nullopt, {{"http://b", true, 2}}}});
    // The description tells the state in words beside the drawings. Red 220 stands for offline or
    // unreachable and 255 for busy, the same at every side.
    const std::vector<std::string> made{
        "make_sized_image 16:1024 r220 22:1936 r220 32:4096 r220 64:16384 r220 | Ostrel router: offline or unreachable",
        "create_icon Ostrel Status image 1",
        "make_sized_image 16:1024 r255 22:1936 r255 32:4096 r255 64:16384 r255 | Ostrel router: busy", "set_image 2"};
    // Only the first four calls are compared; title, tooltip and menu follow them.
    EXPECT_EQ(std::vector<std::string>(journal.calls.begin(), journal.calls.begin() + 4), made);
    // The shell's size changes long after the poll (a taskbar moved to a
    // screen at 150 %): the kept drawing still draws that poll's state.
    tray.present("http://r", ostrel::PollOutcome{std::string("refused")});
    ASSERT_EQ(journal.drawings.size(), 3u);
    // Index 1 is the busy poll, between the start icon and the failed poll. Side 24 is not among
    // the shell's sides, so the drawing has to work for a side it was not first called with.
    const std::vector<std::uint8_t> again = journal.drawings[1](24);
    ASSERT_EQ(again.size(), 24u * 24 * 4);
    EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.begin() + 4),
              (std::vector<std::uint8_t>{255, 180, 0, 255}));
}

// One colour over the whole image: a plain square.
bool plain(const std::vector<std::uint8_t>& pixels) {
    // Starts at the second pixel and compares each byte with the same channel of the first, so
    // byte 9 is checked against byte 1.
    for (std::size_t i = 4; i < pixels.size(); ++i)
        if (pixels[i] != pixels[i % 4]) return false;
    return true;
}

// `plain_icons`: the start icon and every later one without a shape, until
// the setting changes (the file read again).
TEST(Tray, PlainIconsFromTheStartUntilTheSettingChanges) {
    Journal journal;
    journal.shell_sides = {16, 32};
    // The clock is passed only to reach the last argument, which turns plain icons on before the
    // start image is made.
    ostrel::Tray tray =
        ostrel::Tray::create("http://r", std::make_unique<FakeFacility>(journal), &platform::local_time_now, true);
    const ostrel::PollOutcome busy{ostrel::RouterStatusDto{std::nullopt, {{"http://b", true, 2}}}};
    tray.present("http://r", busy);
    tray.set_plain_icons(false);
    tray.present("http://r", busy);
    ASSERT_EQ(journal.drawings.size(), 3u);
    // The drawings run after the setting was turned off, yet the first two must still come out
    // plain: a drawing keeps the style that held when its image was made.
    for (int side : {16, 32}) {
        EXPECT_TRUE(plain(journal.drawings[0](side))) << side;
        EXPECT_TRUE(plain(journal.drawings[1](side))) << side;
        EXPECT_FALSE(plain(journal.drawings[2](side))) << side;
    }
    EXPECT_EQ(journal.drawings[1](16), ostrel::draw_icon({ostrel::StateMark::busy, true}, 16));
}

TEST(Tray, ImageAndTooltipFailuresAreIgnored) {
    Journal journal;
    ostrel::Tray tray = make_tray(journal);
    // Armed after create, so the start icon is there and only the update meets the failures.
    journal.fail_set_image = true;
    journal.fail_set_tooltip = true;
    journal.calls.clear();
    testing::internal::CaptureStderr();
    tray.present("http://r", ostrel::PollOutcome{std::string("refused")});
    ostrel::platform::flush_console(std::chrono::steady_clock::time_point::max());
    // A refused image or tooltip is neither reported nor ends the program, unlike the failures in
    // the next test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(journal.calls.size(), 8u);  // the update went on to the menu
    EXPECT_EQ(journal.calls.back(), "set_menu");
}

TEST(Tray, UnrecoverableFailures) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this pointer type, so each row can arm its own
        // failure in a Journal made afresh for it.
        void (*arm)(Journal&);
        bool during_create;
        std::string stderr_text;
        bool icon_alive_after;
    };
    // Counts are 1-based: image 1 belongs to create, image 2 to the first present. The placement
    // error comes out of present, after create has succeeded, though its message speaks of
    // creating the icon.
    const Case cases[] = {
        {"start image cannot be made", [](Journal& j) { j.fail_make_image_at = 1; }, true,
         "Failed to build icon: no memory for the bitmap\n", false},
        {"icon cannot be created", [](Journal& j) { j.fail_create = true; }, true,
         "Failed to create tray icon: the shell refused the icon\n", false},
        {"poll image cannot be made", [](Journal& j) { j.fail_make_image_at = 2; }, false,
         "Failed to build icon: no memory for the bitmap\n", true},
        {"first menu item refused", [](Journal& j) { j.fail_append_at = 1; }, false, "menu item refused\n", true},
        {"second menu item refused", [](Journal& j) { j.fail_append_at = 2; }, false, "menu item refused\n", true},
        {"icon never reached the notification area",
         [](Journal& j) { j.placement_failure = platform::Error{"no taskbar after 2 minutes"}; }, false,
         "Failed to create tray icon: no taskbar after 2 minutes\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        c.arm(journal);
        if (c.during_create) {
            EXPECT_EQ(expect_exit(101, [&] { make_tray(journal); }), c.stderr_text);
            EXPECT_FALSE(journal.icon_alive);
            continue;
        }
        // Held in an optional so that it can be destroyed inside the loop and the release checked
        // afterwards.
        std::optional<ostrel::Tray> tray(make_tray(journal));
        // A failed poll's menu has two items, the status and the quit entry, so both menu rows of
        // the table reach their refusal.
        EXPECT_EQ(expect_exit(101, [&] { tray->present("http://r", ostrel::PollOutcome{std::string("x")}); }),
                  c.stderr_text);
        // The exception leaves present but not the Tray, so the icon stays until the reset below.
        EXPECT_EQ(journal.icon_alive, c.icon_alive_after);
        // Nothing after the failed step: the menu is never swapped in half-built.
        EXPECT_NE(journal.calls.back(), "set_menu");
        tray.reset();
        EXPECT_FALSE(journal.icon_alive);
        EXPECT_EQ(journal.images_alive, 0);
        EXPECT_EQ(journal.menus_alive, 0);
    }
}

TEST(Tray, EveryResultGivesTheCardStampedWithThePollAndTheLastChange) {
    Journal journal;
    std::vector<ostrel::LocalTime> times{
        {2026, 12, 24, 13, 58, 10}, {2026, 12, 24, 14, 2, 31}, {2026, 12, 24, 14, 2, 33}};
    std::size_t next = 0;
    // The clock hands out one time per call, and `at` throws if it is read more often than
    // planned. The three times match the three presents, so create must not read it.
    ostrel::Tray tray = ostrel::Tray::create("http://u:pw@r", std::make_unique<FakeFacility>(journal),
                                             [&] { return times.at(next++); });
    const ostrel::PollOutcome up{ostrel::RouterStatusDto{std::nullopt, {{"http://b", true, 0}}}};
    tray.present("http://u:pw@r", up);
    tray.present("http://u:pw@r", up);
    tray.present("http://u:pw@r", ostrel::PollOutcome{std::string("refused")});
    ASSERT_EQ(journal.cards.size(), 3u);
    EXPECT_EQ(journal.cards[0].header, "Router: http://u:***@r");
    EXPECT_EQ(journal.cards[0].summary, "1 of 1 online");
    EXPECT_EQ(journal.cards[0].footer, "Updated 13:58:10 \u00B7 changed 13:58:10");
    // The second poll says the same as the first, so only the updated time moves on; the third
    // differs and moves both.
    EXPECT_EQ(journal.cards[1].footer, "Updated 14:02:31 \u00B7 changed 13:58:10");
    EXPECT_EQ(journal.cards[2].summary, "Cannot get status");
    EXPECT_EQ(journal.cards[2].failure, "refused");
    EXPECT_EQ(journal.cards[2].footer, "Updated 14:02:33 \u00B7 changed 14:02:33");
    // The card that says the same is the one on show with its new times, not composed again.
    EXPECT_EQ(journal.card_times_only, (std::vector<bool>{false, true, false}));
    // The two footers differ, so this also shows that the times don't count when statuses are
    // compared.
    EXPECT_TRUE(ostrel::same_status(journal.cards[0], journal.cards[1]));
}

// The tray keeps each backend's history from poll to poll: a failed poll
// keeps it, another router's address starts it anew.
TEST(Tray, RowsSaySinceWhenThroughFailedPollsAndForgetAnotherRouter) {
    Journal journal;
    std::vector<ostrel::LocalTime> times{{2026, 3, 2, 14, 0, 0},
                                         {2026, 3, 2, 14, 2, 0},
                                         {2026, 3, 2, 14, 3, 0},
                                         {2026, 3, 2, 14, 4, 0},
                                         {2026, 3, 2, 14, 5, 0}};
    std::size_t next = 0;
    ostrel::Tray tray =
        ostrel::Tray::create("http://r", std::make_unique<FakeFacility>(journal), [&] { return times.at(next++); });
    // Only b's state varies; a stays online, so any change recorded below is b's.
    const auto poll = [](bool b_up) {
        return ostrel::PollOutcome{
            ostrel::RouterStatusDto{std::nullopt, {{"http://a", true, 0}, {"http://b", b_up, 0}}}};
    };
    tray.present("http://r", poll(true));
    tray.present("http://r", poll(false));
    tray.present("http://r", ostrel::PollOutcome{std::string("refused")});
    tray.present("http://r", poll(false));
    // b went offline at 14:02. Neither the failed poll at 14:03 nor the repeat at 14:04 may move
    // that time.
    EXPECT_EQ(journal.cards.back().rows[1].since, "since 14:02");
    EXPECT_EQ(journal.cards.back().changes, std::vector<std::string>{"14:02 http://b offline"});
    // Index 0 is the status line and index 1 the row for a, so b is at 2.
    EXPECT_EQ(journal.last_menu[2].text, "\u2715 http://b: Offline since 14:02");
    tray.present("http://other", poll(false));
    // Another router's backends are first seen at 14:05, so "since" starts there, and a first
    // sight is not listed as a change.
    EXPECT_EQ(journal.cards.back().rows[1].since, "since 14:05");
    EXPECT_TRUE(journal.cards.back().changes.empty());
}

TEST(Tray, SeveralRoutersKeepAHistoryEachAndOnlyThePolledOneSteps) {
    Journal journal;
    std::vector<ostrel::LocalTime> times{
        {2026, 3, 2, 14, 0, 0}, {2026, 3, 2, 14, 2, 0}, {2026, 3, 2, 14, 3, 0}, {2026, 3, 2, 14, 4, 0}};
    std::size_t next = 0;
    ostrel::Tray tray =
        ostrel::Tray::create("http://r1", std::make_unique<FakeFacility>(journal), [&] { return times.at(next++); });
    const ostrel::PollOutcome up{ostrel::RouterStatusDto{std::nullopt, {{"http://a", true, 0}, {"http://b", true, 0}}}};
    const ostrel::PollOutcome down{
        ostrel::RouterStatusDto{std::nullopt, {{"http://a", true, 0}, {"http://b", false, 0}}}};
    const auto present = [&](const ostrel::PollOutcome& r1, const ostrel::PollOutcome& r2, std::size_t polled) {
        // RouterShown points at the outcomes instead of holding them, so they must live until
        // present returns. The second router has no label of its own.
        const std::vector<ostrel::RouterShown> routers{{"http://r1", "one", &r1}, {"http://r2", "", &r2}};
        tray.present(routers, polled);
    };
    present(up, up, 0);      // 14:00: r1 first seen, all online
    present(up, down, 1);    // 14:02: r2 first seen, b offline
    present(down, down, 0);  // 14:03: r1's b goes offline; r2 not stepped
    // Refers into the vector, so it is valid only until the next present adds a card; the checks
    // after that call `back()` again.
    const ostrel::StatusCard& card = journal.cards.back();
    ASSERT_EQ(card.sections.size(), 2u);
    EXPECT_EQ(card.sections[0].header, "one");
    EXPECT_EQ(card.sections[0].rows[1].since, "since 14:03");
    EXPECT_EQ(card.sections[0].changes, std::vector<std::string>{"14:03 http://b offline"});
    EXPECT_EQ(card.sections[1].rows[1].since, "since 14:02");
    // b was already offline when r2 was first seen, which gives it a time but no change, so the
    // card's joint list below names only r1.
    EXPECT_TRUE(card.sections[1].changes.empty());
    // Backends are summed over both routers: a is online and b offline in each, so 2 of 4.
    EXPECT_EQ(journal.last_menu.front().text, "Status: 2/4 online");
    // The latest changes of all, newest first, each naming its router.
    EXPECT_EQ(card.changes, std::vector<std::string>{"14:03 one: http://b offline"});
    // A re-read that keeps r1 alone: r2, watched again later, starts anew.
    tray.keep_histories(std::vector<std::string>{"http://r1"});
    present(down, down, 1);  // 14:04
    // r1 keeps 14:03, while r2 starts from the poll at 14:04 and has lost its earlier 14:02.
    EXPECT_EQ(journal.cards.back().sections[0].rows[1].since, "since 14:03");
    EXPECT_EQ(journal.cards.back().sections[1].rows[1].since, "since 14:04");
}

// A poll that read the last document again leaves the view on show as it
// is: the card gets its new times, and a backend's change still counts its
// polls. Whatever else changed since, the view is presented whole.
TEST(Tray, ADocumentReadAgainMovesOnlyTheCardsTimesOn) {
    Journal journal;
    std::vector<ostrel::LocalTime> times{{2026, 3, 2, 14, 0, 0}, {2026, 3, 2, 14, 1, 0}, {2026, 3, 2, 14, 2, 0},
                                         {2026, 3, 2, 14, 3, 0}, {2026, 3, 2, 14, 4, 0}, {2026, 3, 2, 14, 5, 0}};
    std::size_t next = 0;
    ostrel::Tray tray =
        ostrel::Tray::create("http://r", std::make_unique<FakeFacility>(journal), [&] { return times.at(next++); });
    const ostrel::PollOutcome up{ostrel::RouterStatusDto{std::nullopt, {{"http://a", true, 0}, {"http://b", true, 0}}}};
    const ostrel::PollOutcome down{
        ostrel::RouterStatusDto{std::nullopt, {{"http://a", true, 0}, {"http://b", false, 0}}}};
    tray.present("http://r", up);
    tray.present("http://r", down);
    EXPECT_EQ(tray.history("http://r").pending, 0u);
    journal.calls.clear();
    // The last argument says that the poll read the same document again; the outcome is still
    // passed along.
    tray.present("http://r", down, true);
    // No image, title, tooltip or menu step at all. The card is recorded apart from `calls`, so
    // its new times don't show here.
    EXPECT_TRUE(journal.calls.empty());
    EXPECT_EQ(journal.card_times_only.back(), true);
    EXPECT_EQ(journal.cards.back().footer, "Updated 14:02:00 \u00B7 changed 14:01:00");
    EXPECT_EQ(journal.cards.back().rows[1].since, "since 14:01");
    EXPECT_EQ(tray.history("http://r").pending, 1u);  // b's change held two polls

    // A full present ends with set_menu, so that as the last call proves the whole view was
    // replaced. Clearing the list afterwards keeps one check from passing on the calls of the one
    // before.
    const auto presented_whole = [&] {
        const bool whole = !journal.calls.empty() && journal.calls.back() == "set_menu";
        journal.calls.clear();
        return whole;
    };
    // From here the outcome is flagged as read again each time, and something else has changed:
    // first the icon style, then the address, then the kept histories.
    tray.set_plain_icons(true);
    tray.present("http://r", down, true);
    EXPECT_TRUE(presented_whole()) << "plain icons";
    tray.present("http://other", down, true);
    EXPECT_TRUE(presented_whole()) << "another router";
    // Keeps the very router that is on show, and still the next present must be a full one.
    tray.keep_histories(std::vector<std::string>{"http://other"});
    tray.present("http://other", down, true);
    EXPECT_TRUE(presented_whole()) << "the file read again";
}

TEST(Tray, StaticHelpersNeedNoInstance) {
    EXPECT_EQ(ostrel::Tray::status_label(true, 2), "\U0001F7E1 Busy (2 active)");
    // The first byte is the red of the image for no result, the same 220 that the start icon logs.
    EXPECT_EQ(ostrel::Tray::render_icon(nullptr)[0], 220);
}

}  // namespace
