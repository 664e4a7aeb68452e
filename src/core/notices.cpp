#include "core/notices.hpp"

namespace ostrel {

namespace {

Notice notice_for(RouterHealth health, const PollOutcome& outcome) {
    const auto* status = std::get_if<RouterStatusDto>(&outcome);
    if (health == RouterHealth::up) return {std::string(router_back_title), status_item_text(*status)};
    return {std::string(router_down_title), status ? status_item_text(*status) : std::get<std::string>(outcome)};
}

}  // namespace

RouterHealth router_health(const PollOutcome& outcome) {
    // Down exactly when the icon is red: the same rule, kept in one place.
    const auto* status = std::get_if<RouterStatusDto>(&outcome);
    return render_icon(status) == render_icon(nullptr) ? RouterHealth::down : RouterHealth::up;
}

NoticeStep notice_step(const NoticeState& state, NoticeClock::time_point now, const PollOutcome& outcome) {
    const RouterHealth health = router_health(outcome);
    if (!state.notified) return {std::nullopt, NoticeState{health, std::nullopt}, std::nullopt};
    if (health == *state.notified) return {std::nullopt, state, std::nullopt};
    if (state.notified_at && now - *state.notified_at < notice_quiet_time) {
        return {std::nullopt, state, *state.notified_at + notice_quiet_time};
    }
    return {notice_for(health, outcome), NoticeState{health, now}, std::nullopt};
}

}  // namespace ostrel
