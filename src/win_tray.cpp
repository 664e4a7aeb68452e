/*
 * Puts a tray icon up through a platform facility and redraws it from a view. Creation makes a
 * first image and an icon, then hands both the facility and the icon to the Tray, which keeps them
 * for later updates. Each update checks that the icon was placed, then replaces image, title,
 * tooltip and menu. Failing to make an image or the icon ends the program.
 */
#include "win_tray.hpp"

#include <utility>

#include "app/exit.hpp"

namespace win_tray {

namespace platform = ostrel::platform;

namespace {

// The result holds either an error or the image. The std::get below relies on the error branch not
// returning.
std::unique_ptr<platform::TrayImage> make_image_or_fail(platform::TrayFacility& facility,
                                                        const ostrel::IconImage& image) {
    auto made = facility.make_image(image, ostrel::icon_side, ostrel::icon_side);
    if (auto* error = std::get_if<platform::Error>(&made)) {
        ostrel::fail_unrecoverable(ostrel::build_icon_failure, error->description);
    }
    return std::move(std::get<std::unique_ptr<platform::TrayImage>>(made));
}

}  // namespace

Tray::Tray(std::string router_url, std::unique_ptr<platform::TrayFacility> facility,
           std::unique_ptr<platform::TrayIcon> icon)
    : router_url_(std::move(router_url)), facility_(std::move(facility)), icon_(std::move(icon)) {}

Tray Tray::create(std::string router_url) { return create(std::move(router_url), platform::create_tray_facility()); }

// The facility is moved into the Tray last, since it must first make the image and the icon.
Tray Tray::create(std::string router_url, std::unique_ptr<platform::TrayFacility> facility) {
    auto image = make_image_or_fail(*facility, render_icon(nullptr));
    auto created = facility->create_icon(ostrel::initial_tooltip, std::move(image));
    if (auto* error = std::get_if<platform::Error>(&created)) {
        ostrel::fail_unrecoverable(ostrel::create_tray_failure, error->description);
    }
    auto icon = std::move(std::get<std::unique_ptr<platform::TrayIcon>>(created));
    return Tray(std::move(router_url), std::move(facility), std::move(icon));
}

void Tray::present(const ostrel::TrayView& view) {
    // An icon that never made it into the notification area ends the program here,
    // on the main thread, rather than inside the facility's window procedure.
    if (auto lost = icon_->placement_failure()) ostrel::fail_unrecoverable(ostrel::create_tray_failure, lost->description);

    (void)icon_->set_image(make_image_or_fail(*facility_, view.image));
    // The results of setting the image and the tooltip are dropped, so a failure in either doesn't
    // stop the update.
    icon_->set_title(view.title);
    (void)icon_->set_tooltip(view.tooltip);

    // The new menu is filled completely before it is handed over; if an append fails, the throw
    // skips set_menu and the half-built menu is released.
    auto menu = facility_->make_menu();
    for (const ostrel::MenuItem& item : view.menu) {
        if (auto error = menu->append(item)) {
            // The failure has no text of its own: only the system's description.
            (void)ostrel::platform::write_console(ostrel::platform::Stream::err, error->description + "\n");
            throw ostrel::ExitRequest{101};
        }
    }
    icon_->set_menu(std::move(menu));
}

}  // namespace win_tray
