// One open of the log per press of Enter on the icon, though the shell
// reports the press twice; the clock is a fake one.
#include "core/key_select.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using std::chrono::milliseconds;

TEST(KeySelect, OnePressActsOnceAFreshPressActsAgain) {
    const std::chrono::steady_clock::time_point t0{std::chrono::hours(1)};
    const milliseconds window{500};  // the default double-click time
    const struct {
        std::string_view name;
        std::vector<int> at_ms;  // when the selections arrive
        std::vector<bool> acts;
    } cases[] = {
        {"one Enter: two notifications", {0, 0}, {true, false}},
        {"the second a little later", {0, 30}, {true, false}},
        {"Space: one notification", {0}, {true}},
        {"two presses apart", {0, 1, 900, 901}, {true, false, true, false}},
        {"at the window's edge still the same press", {0, 500}, {true, false}},
        {"just past it a new one", {0, 501}, {true, true}},
        {"Enter held down: repeats keep it one press",
         {0, 0, 400, 400, 800, 800},
         {true, false, false, false, false, false}},
        {"a clock that went back acts", {1000, 0}, {true, true}},
    };
    for (const auto& c : cases) {
        KeySelectState state;
        std::vector<bool> acts;
        for (const int ms : c.at_ms) acts.push_back(key_select_acts(state, t0 + milliseconds(ms), window));
        EXPECT_EQ(acts, c.acts) << c.name;
    }
}

}  // namespace
}  // namespace ostrel
