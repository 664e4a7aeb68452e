#include "core/notices.hpp"

#include "core/text.hpp"

namespace ostrel {

namespace {

std::string online_counts(const RouterStatusDto& status) {
    std::size_t online = 0;
    for (const BackendStatusDto& backend : status.backends) online += backend.healthy ? 1 : 0;
    return std::to_string(online) + " of " + std::to_string(status.backends.size()) + " online";
}

// Handed to the tray; told once the tray says it was delivered (notice_fate).
NoticeStep tell(const NoticeState& state, NoticeClock::time_point now, const PollOutcome& outcome,
                std::string_view router_url) {
    NoticeState next = state;
    next.sending = router_health(outcome);
    next.sent_at = now;
    next.held_polls = 0;
    return {notice_for(outcome, router_url), next, std::nullopt};
}

// The health the next notice is weighed against: the one on its way, else the one told.
RouterHealth told_health(const NoticeState& state) { return state.sending.value_or(*state.notified); }

// No notice while one is on its way, nor while the tray cannot deliver one.
bool may_tell(const NoticeState& state) { return !state.sending && !state.undeliverable; }

// A change that has held long enough: told now, unless it is "down" and the
// minute since the last "down" has not passed.
NoticeStep tell_or_hold(const NoticeState& state, NoticeClock::time_point now, const PollOutcome& outcome,
                        std::string_view router_url) {
    if (router_health(outcome) == RouterHealth::down && state.last_down_at &&
        now - *state.last_down_at < notice_quiet_time) {
        return {std::nullopt, state, *state.last_down_at + notice_quiet_time};
    }
    return tell(state, now, outcome, router_url);
}

}  // namespace

RouterHealth router_health(const PollOutcome& outcome) {
    // Down exactly when the icon is red: the same rule, kept in one place.
    const auto* status = std::get_if<RouterStatusDto>(&outcome);
    // A failed poll has no status, so the pointer is null and the images are equal: down.
    return status_image(status) == status_image(nullptr) ? RouterHealth::down : RouterHealth::up;
}

NoticeStep notice_after_poll(const NoticeState& state, NoticeClock::time_point now, const PollOutcome& outcome,
                             std::string_view router_url) {
    const RouterHealth health = router_health(outcome);
    if (!state.notified) return {std::nullopt, NoticeState{.notified = health}, std::nullopt};
    NoticeState next = state;
    if (health == told_health(state)) {
        next.held_polls = 0;
        return {std::nullopt, next, std::nullopt};
    }
    ++next.held_polls;
    if (next.held_polls < notice_hold_polls || !may_tell(next)) return {std::nullopt, next, std::nullopt};
    return tell_or_hold(next, now, outcome, router_url);
}

NoticeStep notice_when_asked(const NoticeState& state, NoticeClock::time_point now, const PollOutcome& outcome,
                             std::string_view router_url) {
    if (!state.notified || !may_tell(state) || router_health(outcome) == *state.notified ||
        state.held_polls < notice_hold_polls) {
        return {std::nullopt, state, std::nullopt};
    }
    return tell_or_hold(state, now, outcome, router_url);
}

NoticeState notice_fate(const NoticeState& state, NoticeFate fate) {
    if (!state.sending || fate == NoticeFate::pending) return state;
    NoticeState next = state;
    const RouterHealth told = *state.sending;
    next.sending.reset();
    next.sent_at = {};
    if (fate == NoticeFate::delivered) {
        next.notified = told;
        if (told == RouterHealth::down) next.last_down_at = state.sent_at;
        next.undeliverable = false;
        return next;
    }
    // The polls since it was handed over were counted against the health it
    // told; of two healths, those unlike it are like the one told before. None
    // of them: the change it told still holds, as long as it had held then.
    next.held_polls = state.held_polls == 0 ? notice_hold_polls : 0;
    next.undeliverable = true;
    return next;
}

NoticeState notice_deliverable_again(const NoticeState& state) {
    NoticeState next = state;
    next.undeliverable = false;
    return next;
}

NoticeOnShow notice_answered(const NoticeOnShow& on_show, std::uint32_t id) {
    return {id == on_show.closed ? 0 : id, on_show.closed};
}

NoticeOnShow notice_closed(const NoticeOnShow& on_show, std::uint32_t id) {
    return {on_show.id == id ? 0 : on_show.id, id};
}

Notice notice_for(const PollOutcome& outcome, std::string_view router_url) {
    if (const auto* failure = std::get_if<PollFailure>(&outcome)) {
        // As the card says it, within the shell's field: a part that does not
        // fit whole is left out (the card, which a click on the notice opens,
        // has them all); only a first part too long alone is cut.
        const FailureExplanation why = explain_failure(failure->cause, router_url);
        std::string text;
        for (const std::string_view part :
             {std::string_view(why.sentence), std::string_view(why.hint), failure_headline(failure->text)}) {
            if (part.empty()) continue;
            if (text.empty()) {
                text = cut_at_word(part, notice_text_units);
            } else if (const std::string valid = utf8_lossy(part);
                       utf16_length(text) + 1 + utf16_length(valid) <= notice_text_units) {
                text.append("\n").append(valid);
            }
        }
        return {NoticeKind::down, std::string(failure_notice_title(failure->cause)), text};
    }
    const auto& status = std::get<RouterStatusDto>(outcome);
    if (router_health(outcome) == RouterHealth::down) {
        return {NoticeKind::down, std::string(all_backends_offline_title), online_counts(status)};
    }
    return {NoticeKind::back, std::string(router_back_title), online_counts(status)};
}

std::string_view failure_headline(std::string_view failure) {
    // "HTTP <status> from <url> (<excerpt>)": a serialised URL holds no blank.
    if (failure.starts_with("HTTP ")) {
        const std::size_t from = failure.find(" from ");
        if (from != std::string_view::npos) {
            // The 6 skips " from " itself. As the URL has no blank, the first " (" after it opens
            // the excerpt, even if the excerpt holds more of them.
            const std::size_t excerpt = failure.find(" (", from + 6);
            if (excerpt != std::string_view::npos) return failure.substr(0, excerpt);
        }
        return failure;
    }
    // "unexpected response from <url>: <reader's message> at line L column C (<excerpt>)"
    if (failure.starts_with("unexpected response from ")) {
        for (std::size_t at = failure.find(" at line "); at != std::string_view::npos;
             at = failure.find(" at line ", at + 1)) {
            std::size_t i = at + 9;
            const auto digits = [&] {
                const std::size_t start = i;
                while (i < failure.size() && failure[i] >= '0' && failure[i] <= '9') ++i;
                return i > start;
            };
            if (!digits() || failure.substr(i, 8) != " column ") continue;
            i += 8;
            if (!digits() || failure.substr(i, 2) != " (") continue;
            return failure.substr(0, i);
        }
        return failure;
    }
    // The other failures carry no body.
    return failure;
}

Notice ended_notice(std::string_view said) {
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.remove_suffix(1);
    return Notice{NoticeKind::down, std::string(ended_title), cut_at_word(said, notice_text_units)};
}

std::string cut_at_word(std::string_view text, std::size_t units) {
    const std::string valid = utf8_lossy(text);
    if (utf16_length(valid) <= units) return valid;
    // Room for the ellipsis, then the last blank within what fits.
    const std::size_t room = units - 1;
    std::size_t used = 0;
    std::size_t fits = 0;  // bytes that fit
    std::size_t blank = std::string::npos;
    for (std::size_t pos = 0; pos < valid.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(valid, pos);
        if (used + utf16_units(c) > room) break;
        used += utf16_units(c);
        if (c == ' ') blank = start;
        fits = pos;
    }
    const std::size_t cut = blank != std::string::npos && blank > 0 ? blank : fits;
    return valid.substr(0, cut) + "\u2026";
}

}  // namespace ostrel
