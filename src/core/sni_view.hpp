// The Linux desktop's view of the tray: what the StatusNotifierItem, its
// dbusmenu and the desktop notifications carry, composed from the same
// TrayView as the Windows icon. Pure: linux_sni_tray only sends these values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/poll_view.hpp"
#include "core/status_card.hpp"

namespace ostrel {

inline constexpr std::string_view sni_id = "ostrel-tray";
inline constexpr std::string_view sni_category = "ApplicationStatus";
inline constexpr std::string_view sni_status = "Active";
inline constexpr std::string_view notification_app_name = "ostrel-tray";
// The program's own icon by its theme name (the .deb installs it under
// hicolor), shown as the notices' sender; the picture inside a notice is the
// state's own.
inline constexpr std::string_view notification_app_icon = "ostrel-tray";

// The sides of the item's IconPixmap images: each host takes the one that
// fits its panel (16 to 64 pixels) instead of scaling a 16-pixel square.
inline constexpr std::array<int, 6> sni_pixmap_sides{16, 22, 24, 32, 48, 64};

// Said once when the session bus has no tray host (plain GNOME, a panel not
// started yet); the icon is registered as soon as one appears.
inline constexpr std::string_view no_tray_host_notice =
    "No tray host is running yet: watching on the console; the icon will appear when one starts.\n";

// Said once, on an interactive console, when there is no session bus at all.
std::string no_session_bus_notice(std::string_view description);

// RGBA rows (R G B A per pixel) as the item's ARGB32 pixmap: A R G B per
// pixel, each pixel a 32-bit value in network byte order.
std::vector<std::uint8_t> argb32_pixmap(std::span<const std::uint8_t> rgba);

// The item's ToolTip heading and body: the title and the tooltip text; before
// the first result there is no title, and the tooltip text heads it alone.
// The same two, as they stand, head and fill the status notice of a click.
struct SniToolTip {
    std::string title;
    std::string text;
    bool operator==(const SniToolTip&) const = default;
};
SniToolTip sni_tool_tip(std::string_view title, std::string_view tooltip);

// The ToolTip as it goes on the bus, in the form every host draws as
// written. GTK hosts (xfce4-panel, MATE, waybar) read the body as Pango
// markup; Plasma reads it as plain text unless its first line opens with a
// tag Qt knows, and then as rich text. A body without '&' or '<' means the
// same to all of them and goes as it stands, line breaks and all. Any other
// is markup-escaped and wrapped in <span>, which both kinds read as markup:
// every host then shows its characters, and Plasma, whose rich text has no
// line break that Pango accepts, runs its lines together. The heading has
// no router text: it goes as it stands (xfce4-panel and LXQt show it as
// text, MATE as markup).
// The heading that stands in for one that holds markup characters.
inline constexpr std::string_view sni_fixed_heading = "Ostrel Tray";
SniToolTip sni_tool_tip_on_bus(const SniToolTip& tip);

// What the icon's image says, for a screen reader (IconAccessibleDesc): the
// state it shows, in words, whatever the image looks like (shapes or plain).
std::string icon_accessible_desc(const StatusImage& image);

// What the item shows, as far as its change signals tell of it.
struct SniShown {
    std::vector<std::uint8_t> image;  // every byte of every pixmap
    std::string title;
    std::string tooltip;
    bool operator==(const SniShown&) const = default;
};

// The signals that tell the hosts what changed between two states: a host
// refetches what each names, so an unchanged value is not announced. The
// ToolTip is headed by the title, so a new title is a new tooltip too.
struct SniSignals {
    bool new_icon = false;
    bool new_title = false;
    bool new_tool_tip = false;
    bool operator==(const SniSignals&) const = default;
};
SniSignals sni_signals(const SniShown& before, const SniShown& after);

// What a new menu changes for the hosts: a layout of other items (another
// count) is a new revision and LayoutUpdated; the same items with another
// label or enabled state are ItemsPropertiesUpdated of those ids (1..n, in
// order); the same items change nothing. An open menu stays open through
// the latter two on every host; a new layout makes some close it.
struct MenuUpdate {
    bool layout = false;
    std::vector<std::int32_t> changed;
    bool operator==(const MenuUpdate&) const = default;
};
MenuUpdate menu_update(const std::vector<MenuItem>& before, const std::vector<MenuItem>& after);
// Once there is a result the ToolTip carries the status card without its
// times, so it changes only when the status does: the header as its title,
// the summary and the rows (or the failure text, wrapped) as its text. It
// holds at most sni_card_rows rows, problems first when not all fit, and
// says what it left out right after the summary, so a host that shows only
// the first lines (Plasma shows seven) still shows that.
inline constexpr std::size_t sni_tool_tip_columns = 80;
inline constexpr std::size_t sni_card_rows = 20;
SniToolTip sni_card_tool_tip(const StatusCard& card);
// The status notice of a left click: the card's tooltip and the latest
// changes below it.
SniToolTip sni_status_notice(const StatusCard& card);
// The same from the card's tooltip already made (sni_card_tool_tip) and its changes.
SniToolTip sni_status_notice(SniToolTip card_tool_tip, const std::vector<std::string>& changes);

// A dbusmenu label showing `text` as it stands: an underscore marks an access
// key there, so each one is doubled.
std::string dbusmenu_label(std::string_view text);

// A notification body for a server that reads markup in it: '&', '<' and '>'
// as entities, so router-supplied text shows literally.
std::string notification_markup_escape(std::string_view text);

}  // namespace ostrel
