#include "app/tray.hpp"

#include <memory>
#include <utility>

#include "app/exit.hpp"
#include "core/sni_view.hpp"

namespace ostrel {

namespace {

// The facility keeps the drawing to draw it again at another size, so it
// shares the drawings made so far.
std::unique_ptr<platform::TrayImage> make_image_or_fail(platform::TrayFacility& facility, const StatusImage& image,
                                                        const std::shared_ptr<IconDrawings>& drawings) {
    auto made = facility.make_sized_image(
        [image, drawings](int side) { return drawn_icon(*drawings, image, side); }, icon_accessible_desc(image));
    if (!made.ok()) fail_unrecoverable(build_icon_failure, made.error().description);
    return std::move(made).value();
}

StatusImage with_plain(StatusImage image, bool plain_icons) {
    image.plain = plain_icons;
    return image;
}

}  // namespace

Tray::Tray(std::string router_url, std::unique_ptr<platform::TrayFacility> facility,
           std::unique_ptr<platform::TrayIcon> icon, Clock clock, bool plain_icons,
           std::shared_ptr<IconDrawings> drawings)
        : router_url_(std::move(router_url)),
          facility_(std::move(facility)),
          icon_(std::move(icon)),
          clock_(std::move(clock)),
          plain_icons_(plain_icons),
          drawings_(std::move(drawings)) {}

Tray Tray::create(std::string router_url, bool plain_icons) {
    return create(std::move(router_url), platform::create_tray_facility(), &platform::local_time_now, plain_icons);
}

Tray Tray::create(std::string router_url, std::unique_ptr<platform::TrayFacility> facility, Clock clock,
                  bool plain_icons) {
    auto drawings = std::make_shared<IconDrawings>();
    auto image = make_image_or_fail(*facility, with_plain(status_image(nullptr), plain_icons), drawings);
    auto created = facility->create_icon(initial_tooltip, std::move(image));
    if (!created.ok()) fail_unrecoverable(create_tray_failure, created.error().description);
    return Tray(std::move(router_url), std::move(facility), std::move(created).value(), std::move(clock), plain_icons,
                std::move(drawings));
}

void Tray::present(const TrayView& view) {
    // An icon that never made it into the notification area ends the program here,
    // on the main thread, rather than inside the facility's window procedure.
    if (auto placed = icon_->placement(); !placed.ok())
        fail_unrecoverable(create_tray_failure, placed.error().description);

    (void)icon_->set_image(make_image_or_fail(*facility_, with_plain(view.image, plain_icons_), drawings_));
    icon_->set_title(view.title);
    (void)icon_->set_tooltip(view.tooltip);

    auto menu = facility_->make_menu();
    for (const MenuItem& item : view.menu) {
        if (auto appended = menu->append(item); !appended.ok()) {
            // The failure has no text of its own: only the system's description.
            (void)platform::write_console(platform::Stream::err, appended.error().description + "\n");
            throw ExitRequest{101};
        }
    }
    icon_->set_menu(std::move(menu));
}

void Tray::present(std::string_view router_url, const PollOutcome& outcome) {
    const LocalTime now = clock_();
    // Another router's backends are others.
    if (router_url != history_url_) {
        history_ = {};
        history_url_.assign(router_url);
    }
    const ViewExtent extent = facility_->view_extent();
    // The card, the menu and the notices show it; a facility without a card
    // (the null tray) shows none of them. A failed poll keeps it as it was.
    const auto* status = std::get_if<RouterStatusDto>(&outcome);
    if (status != nullptr && extent.card) history_step(history_, *status, now);
    if (extent.card) show_card(router_url, outcome, extent.card_rows, now);
    present(compose_view(router_url, outcome, extent, &history_));
}

void Tray::show_card(std::string_view router_url, const PollOutcome& outcome, std::size_t rows_kept,
                     const LocalTime& now) {
    card_said(router_url, outcome, card_said_);
    // The usual poll says what the last one said: a router of thousands of
    // backends is not composed into a card again for a new time.
    if (card_restamp(card_clock_, card_said_, rows_kept, now)) {
        icon_->set_card_times(*card_clock_.last);
        return;
    }
    compose_card(router_url, outcome, rows_kept, spare_card_, &history_);
    card_step(card_clock_, spare_card_, card_said_, now);
    icon_->set_card(*card_clock_.last);
}

}  // namespace ostrel
