#include "app/tray.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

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

void Tray::check_placement() {
    // An icon that never made it into the notification area ends the program here,
    // on the main thread, rather than inside the facility's window procedure.
    if (auto placed = icon_->placement(); !placed.ok())
        fail_unrecoverable(create_tray_failure, placed.error().description);
}

void Tray::present(const TrayView& view) {
    presented_.reset();
    check_placement();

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

void Tray::present(std::string_view router_url, const PollOutcome& outcome, bool unchanged) {
    const LocalTime now = clock_();
    BackendHistory& history = this->history(router_url);
    const ViewExtent extent = facility_->view_extent();
    // The usual poll of a steady router: the view on show is this one's.
    if (unchanged && presented_ && presented_->router_url == router_url && presented_->extent == extent) {
        check_placement();
        if (extent.card) {
            history_step_again(history);
            restamp_card(now);
        }
        return;
    }
    // The card, the menu and the notices show it; a facility without a card
    // (the null tray) shows none of them. A failed poll keeps it as it was.
    const auto* status = std::get_if<RouterStatusDto>(&outcome);
    if (status != nullptr && extent.card) history_step(history, *status, now);
    if (extent.card) show_card(router_url, outcome, history, extent.card_rows, now);
    present(compose_view(router_url, outcome, extent, &history));
    presented_ = Presented{std::string(router_url), extent};
}

void Tray::present(std::span<const RouterShown> routers, std::size_t polled) {
    if (routers.size() == 1) {
        present(routers[0].url, *routers[0].outcome);
        return;
    }
    const LocalTime now = clock_();
    const ViewExtent extent = facility_->view_extent();
    // Only the router just polled is gone over; the others are as they were.
    const RouterShown& just = routers[polled];
    RouterMemo& memo = memo_of(just.url);
    const auto* status = std::get_if<RouterStatusDto>(just.outcome);
    if (status != nullptr && extent.card) history_step(memo.history, *status, now);
    memo.tally = tally_router(*just.outcome);
    // Into the kept buffer: a router of thousands of backends says a lot.
    card_said_.clear();
    if (extent.card) card_said(just.url, *just.outcome, card_said_);
    const bool said_again = card_said_ == memo.said;
    std::swap(memo.said, card_said_);

    std::vector<RouterShown> shown(routers.begin(), routers.end());
    std::string headings;
    for (RouterShown& router : shown) {
        RouterMemo& kept = memo_of(router.url);
        router.history = extent.card ? &kept.history : nullptr;
        if (!kept.tally) kept.tally = tally_router(*router.outcome);
        router.tally = &*kept.tally;
        headings.append(router.url).append(1, '\0').append(router.name).append(1, '\0');
    }
    if (extent.card) {
        if (said_again && headings == shown_routers_ && card_clock_.last && card_clock_.said.empty()) {
            restamp_card(now);
        } else {
            compose_routers_card(shown, extent.card_rows, spare_card_);
            card_step_compared(card_clock_, spare_card_, now);  // a card of several routers: told apart by their own
            shown_routers_ = std::move(headings);
            icon_->set_card(*card_clock_.last);
        }
    }
    present(compose_routers_view(shown, extent));
}

Tray::RouterMemo& Tray::memo_of(std::string_view router_url) {
    auto found = routers_.find(router_url);
    if (found == routers_.end()) found = routers_.emplace(std::string(router_url), RouterMemo{}).first;
    return found->second;
}

BackendHistory& Tray::history(std::string_view router_url) { return memo_of(router_url).history; }

void Tray::keep_histories(std::span<const std::string> router_urls) {
    const auto erased = std::erase_if(routers_, [&](const auto& entry) {
        return std::find(router_urls.begin(), router_urls.end(), entry.first) == router_urls.end();
    });
    // Counted again from the outcomes, which a single router's presentation
    // does not count; the card of a router forgotten is composed anew, even
    // where it says the same otherwise.
    for (auto& [url, memo] : routers_) {
        memo.tally.reset();
        memo.said.clear();
    }
    if (erased > 0) {
        card_clock_.said.assign(1, '\0');
        shown_routers_.clear();
    }
    presented_.reset();
}

void Tray::restamp_card(const LocalTime& now) {
    card_clock_.last->footer = card_footer(now, card_clock_.changed);
    icon_->set_card_times(*card_clock_.last);
}

void Tray::show_card(std::string_view router_url, const PollOutcome& outcome, const BackendHistory& history,
                     std::size_t rows_kept, const LocalTime& now) {
    card_said(router_url, outcome, card_said_);
    // The usual poll says what the last one said: a router of thousands of
    // backends is not composed into a card again for a new time.
    if (card_restamp(card_clock_, card_said_, rows_kept, now)) {
        icon_->set_card_times(*card_clock_.last);
        return;
    }
    compose_card(router_url, outcome, rows_kept, spare_card_, &history);
    card_step(card_clock_, spare_card_, card_said_, now);
    icon_->set_card(*card_clock_.last);
}

}  // namespace ostrel
