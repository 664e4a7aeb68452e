/*
 * Independent, stateless helpers that shape text and pixels for a desktop tray: icon bytes,
 * tooltips, menu labels, notification text and a console notice.
 */
#include "core/status_notifier.hpp"

namespace ostrel {

std::string no_session_bus_notice(std::string_view description) {
    return "No desktop session bus (" + std::string(description) +
           "): watching on the console only, without a tray icon.\n";
}

std::vector<std::uint8_t> argb32_pixmap(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> argb;
    argb.reserve(rgba.size());
    // The pixel 10 20 30 255 becomes 255 10 20 30. Testing i + 3 drops an incomplete last pixel
    // and cannot wrap on empty input.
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

SniToolTip sni_card_tool_tip(const StatusCard& card) {
    return {card.header, card_body_text(card, sni_tool_tip_columns)};
}

std::string dbusmenu_label(std::string_view text) {
    std::string label;
    label.reserve(text.size());
    for (const char c : text) {
        // A menu label takes a lone underscore as an access key mark, so "a_b" becomes "a__b".
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

std::string notification_markup_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an added "&lt;" is not escaped again.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace ostrel
