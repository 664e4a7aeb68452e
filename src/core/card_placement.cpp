/*
 * Works out which monitor edge the taskbar is on and, from that, where a card beside the icon
 * goes. place_card asks taskbar_edge for the edge, sets the card off the icon on the opposite
 * side, then clamps both coordinates into the work area, so the clamp has the last word over gap
 * and centring. It is all integer arithmetic on the arguments, with no state kept.
 */
#include "core/card_placement.hpp"

#include <algorithm>

namespace ostrel {

namespace {

// Moves [start, start + size) inside [low, high); `low` wins when it cannot fit.
int clamp_span(int start, int size, int low, int high) { return std::max(low, std::min(start, high - size)); }

}  // namespace

ScreenEdge taskbar_edge(const ScreenRect& icon, const ScreenRect& work_area, const ScreenRect& monitor) {
    if (icon.top >= work_area.bottom) return ScreenEdge::bottom;
    if (icon.bottom <= work_area.top) return ScreenEdge::top;
    if (icon.left >= work_area.right) return ScreenEdge::right;
    if (icon.right <= work_area.left) return ScreenEdge::left;
    // Twice the centre, to stay in whole numbers.
    const int cx = icon.left + icon.right;
    const int cy = icon.top + icon.bottom;
    const int to_bottom = 2 * monitor.bottom - cy;
    const int to_top = cy - 2 * monitor.top;
    const int to_left = cx - 2 * monitor.left;
    const int to_right = 2 * monitor.right - cx;
    const int nearest = std::min({to_bottom, to_top, to_left, to_right});
    // On a tie the order of these tests decides: bottom, top, right, then left.
    if (nearest == to_bottom) return ScreenEdge::bottom;
    if (nearest == to_top) return ScreenEdge::top;
    if (nearest == to_right) return ScreenEdge::right;
    return ScreenEdge::left;
}

ScreenPoint place_card(const ScreenRect& icon, const ScreenRect& work_area, const ScreenRect& monitor, int width,
                       int height, int gap) {
    const int centre_x = icon.left + icon.width() / 2 - width / 2;
    const int centre_y = icon.top + icon.height() / 2 - height / 2;
    ScreenPoint at;
    switch (taskbar_edge(icon, work_area, monitor)) {
    // Measuring from the higher of the two edges keeps the gap clear of the taskbar: icon top
    // 1045, work area bottom 1040, gap 8 and height 200 give 1040 - 8 - 200 = 832.
    case ScreenEdge::bottom: at = {centre_x, std::min(icon.top, work_area.bottom) - gap - height}; break;
    case ScreenEdge::top: at = {centre_x, std::max(icon.bottom, work_area.top) + gap}; break;
    case ScreenEdge::left: at = {std::max(icon.right, work_area.left) + gap, centre_y}; break;
    case ScreenEdge::right: at = {std::min(icon.left, work_area.right) - gap - width, centre_y}; break;
    }
    at.x = clamp_span(at.x, width, work_area.left, work_area.right);
    at.y = clamp_span(at.y, height, work_area.top, work_area.bottom);
    return at;
}

}  // namespace ostrel
