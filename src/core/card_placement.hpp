// Where the status card opens: beside the icon, on the side away from the
// taskbar, and always whole inside the work area of the icon's monitor.
#pragma once

namespace ostrel {

struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

enum class ScreenEdge { bottom, top, left, right };

// The taskbar's edge as seen from the icon: the side of the work area the
// icon lies beyond, or, when it lies inside (an auto-hidden taskbar, the
// overflow flyout, only a cursor position), the monitor edge it is nearest.
ScreenEdge taskbar_edge(const ScreenRect& icon, const ScreenRect& work_area, const ScreenRect& monitor);

// The card's top-left corner: `gap` pixels off the icon towards the inside,
// centred on the icon along the taskbar, then moved whole inside the work
// area (its top-left corner wins when the card is larger than the area).
ScreenPoint place_card(const ScreenRect& icon, const ScreenRect& work_area, const ScreenRect& monitor, int width,
                       int height, int gap);

}  // namespace ostrel
