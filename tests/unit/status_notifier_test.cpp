#include "core/status_notifier.hpp"

#include <gtest/gtest.h>

#include "core/poll_view.hpp"

namespace ostrel {
namespace {

TEST(Argb32Pixmap, EveryPixelIsAlphaRedGreenBlueInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 220, 60, 60, 255};
    EXPECT_EQ(argb32_pixmap(rgba), (std::vector<std::uint8_t>{4, 1, 2, 3, 255, 220, 60, 60}));

    const IconImage start = render_icon(nullptr);
    const std::vector<std::uint8_t> pixmap = argb32_pixmap(start);
    ASSERT_EQ(pixmap.size(), std::size_t{16 * 16 * 4});
    for (std::size_t i = 0; i < pixmap.size(); i += 4) {
        ASSERT_EQ((std::vector<std::uint8_t>(pixmap.begin() + i, pixmap.begin() + i + 4)),
                  (std::vector<std::uint8_t>{255, 220, 60, 60}));
    }
}

TEST(SniToolTip, TitleHeadsTheTooltipOnceThereIsOne) {
    EXPECT_EQ(sni_tool_tip("", "Ostrel Status"), (SniToolTip{"Ostrel Status", ""}));
    EXPECT_EQ(sni_tool_tip("Ostrel (1/2)", "Router: x\nManaged LLM Endpoints:"),
              (SniToolTip{"Ostrel (1/2)", "Router: x\nManaged LLM Endpoints:"}));
}

TEST(DesktopTexts, ShowTheirTextLiterally) {
    const struct {
        std::string text, label, markup;
    } cases[] = {
        {"Quit Tray", "Quit Tray", "Quit Tray"},
        {"Status: 1/2 online", "Status: 1/2 online", "Status: 1/2 online"},
        {"http://my_router:4000", "http://my__router:4000", "http://my_router:4000"},
        {"__a_", "____a__", "__a_"},
        {"<b>&amp;</b> \"x\"", "<b>&amp;</b> \"x\"", "&lt;b&gt;&amp;amp;&lt;/b&gt; \"x\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dbusmenu_label(c.text), c.label) << c.text;
        EXPECT_EQ(notification_markup_escape(c.text), c.markup) << c.text;
    }
}

}  // namespace
}  // namespace ostrel
