/*
 * Builds the values that a Linux tray item sends: pixmap bytes, tooltip texts, menu labels, and
 * the comparisons that tell which of them changed. No state is kept; every function works from its
 * arguments alone. A card's tooltip comes from sni_card_tool_tip, and a click's notice is that
 * same text with the latest changes added. sni_tool_tip_on_bus is a last step to apply once: a
 * body it has wrapped contains '<', so a second pass would escape it again.
 */
#include "core/sni_view.hpp"

#include <utility>

namespace ostrel {

std::string no_session_bus_notice(std::string_view description) {
    return "No desktop session bus (" + std::string(description) +
           "): watching on the console only, without a tray icon.\n";
}

std::vector<std::uint8_t> argb32_pixmap(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> argb;
    argb.reserve(rgba.size());
    // Only whole four-byte pixels are converted: 10 input bytes give 8 out, and the last 2 are
    // dropped.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb.push_back(rgba[i + 3]);
        argb.push_back(rgba[i]);
        argb.push_back(rgba[i + 1]);
        argb.push_back(rgba[i + 2]);
    }
    return argb;
}

SniToolTip sni_tool_tip(std::string_view title, std::string_view tooltip) {
    if (title.empty()) return {std::string(tooltip), ""};
    return {std::string(title), std::string(tooltip)};
}

SniToolTip sni_tool_tip_on_bus(const SniToolTip& tip) {
    // A heading with markup characters (an address with a query) cannot be
    // shown as written on both kinds of host: it goes into the body, which
    // can, under a fixed heading.
    if (tip.title.find_first_of("&<") != std::string::npos) {
        // Recurses one level at most, because the fixed heading has neither character. The title
        // now sits in the body and sends it through the escaping below: "a&b" over "c" becomes
        // "a&amp;b", a line feed and "c" inside the span.
        return sni_tool_tip_on_bus({std::string(sni_fixed_heading), tip.title + "\n" + tip.text});
    }
    if (tip.text.find_first_of("&<") == std::string::npos) return tip;
    return {tip.title, "<span>" + notification_markup_escape(tip.text) + "</span>"};
}

std::string icon_accessible_desc(const StatusImage& image) {
    switch (image.state) {
    case StateMark::online: return "Ostrel router: online";
    case StateMark::busy: return "Ostrel router: busy";
    // Leaves for the shared return, which also serves a value outside the enum.
    case StateMark::offline: break;
    }
    return "Ostrel router: offline or unreachable";
}

namespace {

// sni_tool_tip's two texts, as views of the shown ones (a card's can be long).
std::pair<std::string_view, std::string_view> tool_tip_texts(const SniShown& shown) {
    // Must choose as sni_tool_tip does, or sni_signals would announce an unchanged tooltip or miss
    // a changed one.
    if (shown.title.empty()) return {shown.tooltip, {}};
    return {shown.title, shown.tooltip};
}

}  // namespace

SniSignals sni_signals(const SniShown& before, const SniShown& after) {
    return {before.image != after.image, before.title != after.title, tool_tip_texts(before) != tool_tip_texts(after)};
}

MenuUpdate menu_update(const std::vector<MenuItem>& before, const std::vector<MenuItem>& after) {
    if (before.size() != after.size()) return {true, {}};
    MenuUpdate update;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (before[i].text != after[i].text || before[i].enabled != after[i].enabled) {
            update.changed.push_back(static_cast<std::int32_t>(i + 1));
        }
    }
    return update;
}

SniToolTip sni_card_tool_tip(const StatusCard& card) {
    return {card.header, card_body_text(card, sni_tool_tip_columns)};
}

SniToolTip sni_status_notice(const StatusCard& card) {
    return sni_status_notice(sni_card_tool_tip(card), card.changes);
}

SniToolTip sni_status_notice(SniToolTip card_tool_tip, const std::vector<std::string>& changes) {
    append_latest_changes(card_tool_tip.text, changes);
    return card_tool_tip;
}

std::string dbusmenu_label(std::string_view text) {
    std::string label;
    label.reserve(text.size());
    for (const char c : text) {
        // The extra underscore goes in ahead of the character itself: "a_b" becomes "a__b".
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

std::string notification_markup_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        // Expects unescaped text: an "&amp;" that comes in leaves as "&amp;amp;".
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace ostrel
