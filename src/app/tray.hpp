// The program's icon in the notification area: created once per watch and
// replaced whole after every poll that changed what it shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/backend_history.hpp"
#include "core/notices.hpp"
#include "core/poll_view.hpp"
#include "core/routers_view.hpp"
#include "core/status_card.hpp"
#include "platform/tray.hpp"

namespace ostrel {

class Tray {
public:
    // Puts the red start icon with the tooltip "Ostrel Status" into the
    // notification area; unrecoverable when that fails. `plain_icons`: the
    // icons without their shapes, squares of the state's colour alone.
    static Tray create(std::string router_url, bool plain_icons = false);
    // The same over a given facility and clock (tests use recording ones).
    using Clock = std::function<LocalTime()>;
    static Tray create(std::string router_url, std::unique_ptr<platform::TrayFacility> facility,
                       Clock clock = &platform::local_time_now, bool plain_icons = false);
    // Plain icons or not from the next image on (the file read again).
    void set_plain_icons(bool plain_icons) {
        plain_icons_ = plain_icons;
        presented_.reset();
    }

    // The composition of core/poll_view, also reachable through the tray.
    static IconImage render_icon(const RouterStatusDto* status) { return ::ostrel::render_icon(status); }
    static std::string status_label(bool healthy, std::uint64_t active_requests) {
        return ::ostrel::status_label(healthy, active_requests);
    }

    // Replaces image, title, tooltip and menu, in that order. Failures to set
    // the image or the tooltip are ignored; the others are unrecoverable.
    void present(const TrayView& view);
    // The backends' history stepped with this poll, then the status card,
    // stamped with the time of this poll, then the view. The card goes
    // first: on Linux the tooltip's change announces it. Of both only what
    // the facility shows is composed. `unchanged`: the outcome is the one
    // presented last for this router, read again (PollReuse::unchanged); then
    // only the card's times and the holds of backend changes move on, and the
    // rest stays on show as it is.
    void present(std::string_view router_url, const PollOutcome& outcome, bool unchanged = false);
    // Several routers after a poll of `routers[polled]`, whose history alone
    // is stepped: the worst state, the counts of all, a card section each
    // (core/routers_view). One router is shown as above.
    void present(std::span<const RouterShown> routers, std::size_t polled);

    // Since when each backend of a router is in its state, and the latest
    // changes: kept from poll to poll, in memory only, one per router.
    BackendHistory& history(std::string_view router_url);
    // Forgets the histories of routers no longer watched.
    void keep_histories(std::span<const std::string> router_urls);

    // A notice beside the icon; one that cannot be shown is dropped. Says
    // whether it was delivered, or that notice_news tells it later.
    NoticeFate notify(const Notice& notice) { return icon_->notify(notice.title, notice.text); }
    platform::TrayIcon::NoticeNews notice_news() { return icon_->notice_news(); }
    // A double click on the icon opens the file (the log) with the user's program.
    void open_on_double_click(std::string path) { icon_->open_on_activation(std::move(path)); }

    const std::string& router_url() const { return router_url_; }

private:
    Tray(std::string router_url, std::unique_ptr<platform::TrayFacility> facility,
         std::unique_ptr<platform::TrayIcon> icon, Clock clock, bool plain_icons,
         std::shared_ptr<IconDrawings> drawings);
    void show_card(std::string_view router_url, const PollOutcome& outcome, const BackendHistory& history,
                   std::size_t rows_kept, const LocalTime& now);
    // The card on show, stamped with this poll's time.
    void restamp_card(const LocalTime& now);
    void check_placement();

    std::string router_url_;
    std::unique_ptr<platform::TrayFacility> facility_;  // outlives the icon
    std::unique_ptr<platform::TrayIcon> icon_;
    Clock clock_;
    bool plain_icons_ = false;
    std::shared_ptr<IconDrawings> drawings_;  // shared with the drawings the facility keeps
    CardClock card_clock_;
    std::string card_said_;  // the buffer of card_said, kept from poll to poll
    StatusCard spare_card_;  // the card shown before the last, composed into next
    // What is kept of each router, by its address: its backends' history,
    // and of several routers, what its card section says and its tally as of
    // its last poll, so that another router's poll need not go over them again.
    struct RouterMemo {
        BackendHistory history;
        std::string said;
        std::optional<RouterTally> tally;  // none until counted, and after a re-read
    };
    std::map<std::string, RouterMemo, std::less<>> routers_;
    RouterMemo& memo_of(std::string_view router_url);
    std::string shown_routers_;  // the headings of the routers on the card, one after another
    // The router and extent of the view on show, when it is one router's
    // outcome presented whole and nothing changed it since.
    struct Presented {
        std::string router_url;
        ViewExtent extent;
    };
    std::optional<Presented> presented_;
};

}  // namespace ostrel
