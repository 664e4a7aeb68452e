#include "core/card_placement.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A 1920 x 1080 monitor with a 40-pixel taskbar on each edge in turn, and a
// second monitor to its right for the negative and offset cases.
constexpr ScreenRect monitor{0, 0, 1920, 1080};
constexpr int w = 300, h = 200, gap = 8;

TEST(PlaceCard, BesideTheIconAndInsideTheWorkAreaOnEveryEdge) {
    struct Case {
        const char* name;
        ScreenRect icon, work, screen;
        ScreenEdge edge;
        ScreenPoint at;
    };
    const Case cases[] = {
        {"bottom, icon mid-bar", {1000, 1052, 1016, 1068}, {0, 0, 1920, 1040}, monitor, ScreenEdge::bottom, {858, 832}},
        {"bottom, icon at the right end",
         {1890, 1052, 1906, 1068},
         {0, 0, 1920, 1040},
         monitor,
         ScreenEdge::bottom,
         {1620, 832}},
        {"top", {1890, 12, 1906, 28}, {0, 40, 1920, 1080}, monitor, ScreenEdge::top, {1620, 48}},
        {"left, icon near the bottom", {12, 1050, 28, 1066}, {40, 0, 1920, 1080}, monitor, ScreenEdge::left, {48, 880}},
        {"right, icon mid-bar", {1892, 500, 1908, 516}, {0, 0, 1880, 1080}, monitor, ScreenEdge::right, {1572, 408}},
        {"right, icon at the top", {1892, 4, 1908, 20}, {0, 0, 1880, 1080}, monitor, ScreenEdge::right, {1572, 0}},
        // Auto-hidden taskbar: the work area is the whole monitor; the nearest edge decides.
        {"auto-hide bottom", {1800, 1062, 1816, 1078}, monitor, monitor, ScreenEdge::bottom, {1620, 854}},
        {"auto-hide left", {2, 600, 18, 616}, monitor, monitor, ScreenEdge::left, {26, 508}},
        // The cursor where the icon's rectangle is unknown: a 1 x 1 rectangle.
        {"cursor in the middle", {960, 540, 961, 541}, {0, 0, 1920, 1040}, monitor, ScreenEdge::bottom, {810, 332}},
        // A monitor left of the primary one, at negative coordinates.
        {"monitor at negative x",
         {-30, 1052, -14, 1068},
         {-1920, 0, 0, 1040},
         {-1920, 0, 0, 1080},
         ScreenEdge::bottom,
         {-300, 832}},
        {"second monitor, top bar",
         {1930, 10, 1946, 26},
         {1920, 40, 3840, 1080},
         {1920, 0, 3840, 1080},
         ScreenEdge::top,
         {1920, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taskbar_edge(c.icon, c.work, c.screen), c.edge);
        const ScreenPoint at = place_card(c.icon, c.work, c.screen, w, h, gap);
        EXPECT_EQ(at, c.at);
        EXPECT_GE(at.x, c.work.left);
        EXPECT_GE(at.y, c.work.top);
        EXPECT_LE(at.x + w, c.work.right);
        EXPECT_LE(at.y + h, c.work.bottom);
    }
}

TEST(PlaceCard, LargerThanTheWorkAreaKeepsItsTopLeftCornerInside) {
    const ScreenRect work{0, 0, 800, 560};
    const ScreenRect screen{0, 0, 800, 600};
    const ScreenRect icon{770, 572, 786, 588};
    EXPECT_EQ(place_card(icon, work, screen, 1000, 200, gap), (ScreenPoint{0, 352}));
    EXPECT_EQ(place_card(icon, work, screen, 300, 900, gap), (ScreenPoint{500, 0}));
    EXPECT_EQ(place_card(icon, work, screen, 800, 560, gap), (ScreenPoint{0, 0}));
}

}  // namespace
}  // namespace ostrel
