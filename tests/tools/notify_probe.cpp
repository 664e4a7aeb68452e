// Shows each (title, text) pair of its arguments as a notice of one tray
// icon, serving the session bus for a while after each, so the end-to-end
// tests can drive notices without a router.
#include <chrono>
#include <string>
#include <variant>

#include "core/poll_view.hpp"
#include "platform/tray.hpp"

int main(int argc, char** argv) {
    using namespace ostrel;
    auto facility = platform::create_tray_facility();
    const IconImage start = render_icon(nullptr);
    auto image = facility->make_image(start, icon_side, icon_side);
    if (!image.ok()) return 101;
    auto icon = facility->create_icon(initial_tooltip, std::move(image).value());
    if (!icon.ok()) return 101;
    auto& tray = *icon.value();
    for (int i = 1; i + 1 < argc; i += 2) {
        tray.notify(argv[i], argv[i + 1]);
        (void)platform::wait_until(nullptr, std::chrono::steady_clock::now() + std::chrono::seconds(3));
    }
    return 0;
}
