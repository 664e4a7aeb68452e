// The status card's window: laid out from the system's message font at the
// monitor's DPI, in the user's light or dark app colours or the high-contrast
// theme's, drawn by GDI into a buffer. Every text is drawn literally
// (DT_NOPREFIX: an "&" in an address stays an "&"). The window's text holds
// the lines as drawn, one a line, but the footer's times, so accessibility
// tools (and the tests) can read the card back, and a screen reader is not
// told of a change at every poll.
#include "platform/win32/win32_card.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/card_placement.hpp"
#include "core/poll_view.hpp"
#include "core/routers_view.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"

namespace ostrel::platform {

namespace {

// Shows a StatusCard in one reusable popup window beside the tray icon. Storing a card while the
// window is visible, or opening it, runs one measuring pass that builds a fresh Layout, sizes and
// places the window and invalidates it. Painting only reads that Layout, so a change to the card
// or icon rectangle is not seen until the next pass. Window messages find their object through the
// window's user data, which is set as the window is created and cleared before it is destroyed.
constexpr wchar_t card_class[] = L"OstrelStatusCard";

// Sizes in pixels at 96 DPI, scaled for the monitor's.
constexpr int margin = 12;
constexpr int section_gap = 8;
constexpr int row_padding = 6;
constexpr int mark_size = 14;
constexpr int mark_gap = 8;
constexpr int column_gap = 24;
constexpr int min_width = 280;
constexpr int max_width = 560;
constexpr int failure_width = 420;
constexpr int icon_gap = 8;

// A row's mark: the tray icon of the row's state, its colour and its shape,
// so that the rows read without colour as the icon does. Where the palette
// tells marks apart by shape only (high contrast), the shape is drawn in the
// palette's text colour over its background. B G R A, rows top to bottom;
// empty for a side draw_icon does not draw.
std::vector<std::uint8_t> mark_pixels(CardMark mark, const CardPalette& palette, int side) {
    std::vector<std::uint8_t> pixels = draw_icon(StatusImage{mark}, side);
    if (palette.plain_marks) {
        // Each pixel is the body's colour blended towards the ink: the
        // channel that differs most between them says how far.
        const auto body = state_mark(mark).rgba;
        std::size_t c = 0;
        for (std::size_t k = 1; k < 3; ++k) {
            if (std::abs(body[k] - mark_ink[k]) > std::abs(body[c] - mark_ink[c])) c = k;
        }
        const int span = body[c] - mark_ink[c];
        const COLORREF back = palette.background;
        const COLORREF ink = palette.text;
        const int from[3] = {GetRValue(back), GetGValue(back), GetBValue(back)};
        const int to[3] = {GetRValue(ink), GetGValue(ink), GetBValue(ink)};
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
            const int a = span == 0 ? 0 : std::clamp((body[c] - pixels[i + c]) * 255 / span, 0, 255);
            for (std::size_t k = 0; k < 3; ++k)
                pixels[i + k] = static_cast<std::uint8_t>((from[k] * (255 - a) + to[k] * a) / 255);
        }
    }
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

// A mark's B G R A pixels, `side` x `side`, at (left, top).
void draw_mark(HDC dc, const std::vector<std::uint8_t>& pixels, int left, int top, int side) {
    if (pixels.empty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, left, top, static_cast<DWORD>(side), static_cast<DWORD>(side), 0, 0, 0,
                      static_cast<UINT>(side), pixels.data(), &info, DIB_RGB_COLORS);
}

constexpr CardPalette light{RGB(249, 249, 249), RGB(26, 26, 26), RGB(96, 96, 96), RGB(204, 204, 204), false};
constexpr CardPalette dark{RGB(43, 43, 43), RGB(255, 255, 255), RGB(200, 200, 200), RGB(82, 82, 82), false};

// SPI_GETHIGHCONTRAST (SystemParametersInfoW on learn.microsoft.com):
// whether the user chose a high-contrast (Windows 10) or contrast (Windows
// 11) theme.
bool high_contrast_on() {
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// The Settings app's "Choose your app mode": a DWORD 0 means dark. Absent
// (older systems, Wine) means light.
bool apps_use_light_theme() {
    DWORD value = 1;
    DWORD size = sizeof value;
    // RRF_RT_REG_DWORD makes the read fail for a value of another type, which then counts as
    // light, just like an absent one.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return true;
    }
    return value != 0;
}

}  // namespace

CardPalette card_palette(bool high_contrast, bool light_apps, SysColour sys_colour) {
    if (!high_contrast) return light_apps ? light : dark;
    // The theme's own pair for window content ("GetSysColor function"): the
    // user picked these for legibility, so nothing of ours is mixed in, not
    // even a grey for the secondary lines; the marks are told apart by shape.
    const COLORREF text = sys_colour(COLOR_WINDOWTEXT);
    return {sys_colour(COLOR_WINDOW), text, text, text, true};
}

COLORREF CardPalette::mark(CardMark m) const {
    const auto& rgba = state_mark(m).rgba;
    return plain_marks ? text : RGB(rgba[0], rgba[1], rgba[2]);
}

namespace {

// A font must no longer be selected into a device context when this runs, so measuring and
// painting both put the old font back.
struct FontFreer {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using FontOwner = std::unique_ptr<std::remove_pointer_t<HFONT>, FontFreer>;

// GetDpiForWindow and SystemParametersInfoForDpi came with Windows 10 1607;
// looked up so that an older system still starts, with the system's DPI.
template <class F>
F user32_function(const char* name) {
    // Gives nullptr when this user32 lacks the function; callers test the pointer before they call
    // it.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT window_dpi(HWND window) {
    if (const auto get = user32_function<UINT(WINAPI*)(HWND)>("GetDpiForWindow")) {
        // Zero means the window handle was not valid; the screen's DPI below then serves instead.
        if (const UINT dpi = get(window)) return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The message font (what message boxes use) at `dpi`.
LOGFONTW message_font(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    using ForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    if (const auto for_dpi = user32_function<ForDpi>("SystemParametersInfoForDpi")) {
        if (for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) return metrics.lfMessageFont;
    }
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // Given at the system's DPI.
        const HDC screen = GetDC(nullptr);
        const int system_dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        // MulDiv keeps the sign of the height: -12 at a system DPI of 96 becomes -18 for a monitor
        // at 144.
        if (system_dpi > 0) metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, system_dpi);
        return metrics.lfMessageFont;
    }
    LOGFONTW font{};
    // 9 points at 96 DPI give 9 * 96 / 72 = 12 pixels. The minus sign asks for that character
    // height rather than the height of the whole cell.
    font.lfHeight = -MulDiv(9, dpi, 72);
    wcscpy_s(font.lfFaceName, L"Segoe UI");
    return font;
}

// wchar_t is 16 bits wide on Windows, so the UTF-16 units are copied one for one, surrogate pairs
// included.
std::wstring wide(std::string_view utf8) {
    const std::u16string text = utf16_from_utf8(utf8);
    return std::wstring(text.begin(), text.end());
}

constexpr UINT one_line = DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | DT_VCENTER;
// Measuring and drawing the failure text must share these flags, or its line breaks would no
// longer match failure_height.
constexpr UINT wrapped = DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX;

// Measures with the font now selected into `dc`, so the caller selects the one the text will be
// drawn in first.
SIZE text_size(HDC dc, const std::wstring& text) {
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    return {r.right - r.left, r.bottom - r.top};
}

// A row as drawn: its mark, its address (with the preferred marker) and its
// state words (with since when).
struct LaidRow {
    CardMark mark;
    std::wstring address, state;
};

LaidRow lay_out_row(HDC dc, const CardRow& row, int& address_width, int& state_width) {
    std::string address = row.address;
    if (row.preferred) address.append(card_preferred_marker);
    std::string state = row.state;
    if (!row.since.empty()) state.append(" ").append(row.since);
    LaidRow laid{row.mark, wide(address), wide(state)};
    address_width = std::max<int>(address_width, text_size(dc, laid.address).cx);
    state_width = std::max<int>(state_width, text_size(dc, laid.state).cx);
    return laid;
}

}  // namespace

struct Win32Card::Layout {
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    CardPalette palette = light;
    // The marks of the three states in this palette at this DPI, as
    // mark_pixels makes them: drawn once here, not at every paint.
    std::array<std::vector<std::uint8_t>, 3> marks;
    FontOwner font, bold;
    int width = 0, height = 0;
    int line_height = 0, row_height = 0;
    std::wstring header, summary, left_out, footer, failure;
    std::vector<std::wstring> changes;  // the heading, then the latest changes
    using Row = LaidRow;
    std::vector<Row> rows;  // those that fit
    // Several routers: below the summary, a section per router, each with
    // its heading, summary, left-out line, rows or failure text.
    struct Section {
        std::wstring header, summary, left_out, failure;
        std::vector<Row> rows;
        int failure_height = 0;
    };
    std::vector<Section> sections;
    int state_column = 0;   // x of the state words
    bool has_body = false;  // rows or a failure text between summary and footer
    int failure_height = 0;

    // Rounds to the nearest pixel: the margin of 12 becomes 18 at 144 DPI.
    int px(int at_96) const { return MulDiv(at_96, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }
};

Win32Card::Win32Card() = default;

Win32Card::~Win32Card() {
    if (window_ != nullptr) {
        // DestroyWindow sends messages while it runs. With the pointer cleared, window_proc hands
        // them to the default procedure instead of an object being destroyed.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    // A class cannot be unregistered while a window of it exists, so this follows DestroyWindow.
    if (class_registered_) UnregisterClassW(card_class, GetModuleHandleW(nullptr));
}

// While the card is hidden, only the data is kept; open lays it out later.
void Win32Card::set(const StatusCard& card) {
    card_ = card;
    if (is_open()) {
        lay_out_and_place();
        InvalidateRect(window_, nullptr, FALSE);
    }
}

// A closed card keeps its window, so a handle alone does not mean open.
bool Win32Card::is_open() const { return window_ != nullptr && IsWindowVisible(window_); }

// The limit is inclusive: closed at tick 10000 and asked at 10300, a limit of 300 still gives
// true. Without a recorded deactivation the answer is false.
bool Win32Card::deactivated_within(DWORD within_ms) const {
    return deactivated_at_ && GetTickCount64() - *deactivated_at_ <= within_ms;
}

Result<> Win32Card::make_window(HWND owner) {
    // The window is made once and then reused, so `owner` matters only on the call that creates
    // it.
    if (window_ != nullptr) return {};
    if (!class_registered_) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DROPSHADOW;
        wc.lpfnWndProc = &Win32Card::window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = card_class;
        if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return last_os_error("the window class of the status card could not be registered");
        }
        class_registered_ = true;
    }
    // Created hidden and without a size; lay_out_and_place supplies both position and size. `this`
    // travels to window_proc in the creation parameters.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, card_class, L"", WS_POPUP, 0, 0, 0, 0, owner, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) return last_os_error("the system did not create the status card's window");
    return {};
}

Result<> Win32Card::open(HWND owner, const RECT& icon) {
    if (auto made = make_window(owner); !made.ok()) return made;
    icon_ = icon;
    deactivated_at_.reset();
    lay_out_and_place();
    InvalidateRect(window_, nullptr, FALSE);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    // Granted while the process holds the foreground that the click or key
    // on the icon gave it; refused once the user works elsewhere
    // ("SetForegroundWindow function"). A refused card is shown all the same
    // and closes at the next change of the foreground (the icon's hook).
    if (SetForegroundWindow(window_)) SetFocus(window_);
    return {};
}

// Only hides: the window, its layout and its fonts stay for the next open.
void Win32Card::close() {
    if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
}

void Win32Card::close_deactivated() {
    if (!is_open()) return;
    close();
    deactivated_at_ = GetTickCount64();
}

void Win32Card::lay_out_and_place() {
    // The monitor the icon is on gives the work area and, through the window
    // placed there, the DPI. An open card already lies beside the icon: moved
    // away for the measuring, it would jump on screen at every redraw.
    const HMONITOR monitor = MonitorFromRect(&icon_, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    if (!IsWindowVisible(window_)) {
        SetWindowPos(window_, nullptr, info.rcWork.left, info.rcWork.top, 0, 0,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    }

    auto l = std::make_unique<Layout>();
    l->dpi = window_dpi(window_);
    l->palette = card_palette(high_contrast_on(), apps_use_light_theme(), &GetSysColor);
    for (const CardMark mark : {CardMark::online, CardMark::busy, CardMark::offline})
        l->marks[static_cast<std::size_t>(mark)] = mark_pixels(mark, l->palette, l->px(mark_size));
    LOGFONTW face = message_font(l->dpi);
    l->font.reset(CreateFontIndirectW(&face));
    face.lfWeight = FW_SEMIBOLD;
    l->bold.reset(CreateFontIndirectW(&face));

    const HDC dc = GetDC(window_);
    const HGDIOBJ old_font = SelectObject(dc, l->bold.get());
    l->header = wide(card_.header);
    int content = static_cast<int>(text_size(dc, l->header).cx);
    SelectObject(dc, l->font.get());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    l->line_height = tm.tmHeight;
    l->row_height = std::max<int>(tm.tmHeight, l->px(mark_size)) + l->px(row_padding);
    l->summary = wide(card_.summary);
    l->footer = wide(card_.footer);
    content = std::max(
        {content, static_cast<int>(text_size(dc, l->summary).cx), static_cast<int>(text_size(dc, l->footer).cx)});

    const int work_width = info.rcWork.right - info.rcWork.left;
    const int work_height = info.rcWork.bottom - info.rcWork.top;
    // Header, summary, footer, and a separator above the footer and above
    // the rows or the failure text when there are any; the latest changes
    // below the rows, with a separator of their own.
    l->has_body = !card_.rows.empty() || !card_.failure.empty();
    int fixed = 2 * l->px(margin) + 3 * l->line_height + l->px(section_gap) * (l->has_body ? 2 : 1);
    if (!card_.changes.empty()) {
        l->changes.push_back(wide(latest_changes_heading));
        for (const std::string& change : card_.changes) l->changes.push_back(wide(change));
        for (const std::wstring& line : l->changes) content = std::max<int>(content, text_size(dc, line).cx);
        fixed += static_cast<int>(l->changes.size()) * l->line_height + l->px(section_gap);
    }

    if (!card_.sections.empty()) {
        lay_out_sections(dc, *l, fixed, content, work_width, work_height);
        SelectObject(dc, old_font);
        ReleaseDC(window_, dc);
        place(std::move(l), info);
        return;
    }

    // As many rows as the work area has room for, problems first when not
    // all fit, the line that says what was left out under the summary; only
    // those are measured, so a router with thousands of backends costs no
    // more than a screenful. The card keeps more rows than any work area has
    // room for (max_card_rows).
    const int room_height = work_height - 2 * l->px(icon_gap) - fixed;
    const auto rows_in = [&](int height) { return height > 0 ? static_cast<std::size_t>(height / l->row_height) : 0; };
    std::size_t room = rows_in(room_height);
    if (std::max(card_.row_count, card_.rows.size()) > room) room = rows_in(room_height - l->line_height);
    const RowsShown shown = card_rows_shown(card_, room);
    int address_width = 0, state_width = 0;
    l->rows.reserve(shown.rows.size());
    for (const std::size_t i : shown.rows)
        l->rows.push_back(lay_out_row(dc, card_.rows[i], address_width, state_width));
    l->left_out = wide(shown.left_out);
    if (!l->left_out.empty()) {
        content = std::max<int>(content, text_size(dc, l->left_out).cx);
        fixed += l->line_height;
    }
    if (!card_.rows.empty()) {
        content = std::max(content, l->px(mark_size + mark_gap) + address_width + l->px(column_gap) + state_width);
    }
    const int widest = std::max(l->px(min_width), std::min(l->px(max_width), work_width - 2 * l->px(icon_gap)));
    if (!card_.failure.empty()) content = std::max(content, l->px(failure_width));
    l->width = std::clamp(content + 2 * l->px(margin), l->px(min_width), widest);
    const int inner = l->width - 2 * l->px(margin);
    l->state_column = l->width - l->px(margin) - std::min(state_width, inner / 2);

    if (!card_.failure.empty()) {
        l->failure = wide(card_failure_lines(card_));
        RECT r{0, 0, inner, 0};
        DrawTextW(dc, l->failure.c_str(), static_cast<int>(l->failure.size()), &r, DT_CALCRECT | wrapped);
        // Never taller than the screen: DT_EDITCONTROL then leaves out the partly visible last line.
        l->failure_height =
            std::min<int>(r.bottom - r.top, std::max(l->line_height, work_height - fixed - 2 * l->px(icon_gap)));
        fixed += l->failure_height;
    }
    SelectObject(dc, old_font);
    ReleaseDC(window_, dc);

    l->height = fixed + static_cast<int>(l->rows.size()) * l->row_height;

    // The window's text: the lines as drawn but the footer, whose times move
    // at every poll; set only when it changes, since each change is an event
    // that a screen reader on the card announces.
    std::string text = card_.header + "\n" + card_.summary;
    if (!shown.left_out.empty()) text.append("\n").append(shown.left_out);
    for (const std::size_t i : shown.rows) text.append("\n").append(card_row_text(card_.rows[i]));
    if (!card_.failure.empty()) text.append("\n").append(card_failure_lines(card_));
    if (!card_.changes.empty()) text.append("\n").append(latest_changes_heading);
    for (const std::string& change : card_.changes) text.append("\n").append(change);
    set_window_text(std::move(text));
    place(std::move(l), info);
}

void Win32Card::set_window_text(std::string text) {
    if (text != window_text_) {
        SetWindowTextW(window_, wide(text).c_str());
        window_text_ = std::move(text);
    }
}

void Win32Card::lay_out_sections(HDC dc, Layout& l, int fixed, int content, int work_width, int work_height) {
    // Each section: a separator, its heading, its summary, then its failure
    // text (measured at the narrowest width a failure gets) or its rows.
    const int failure_inner = l.px(failure_width);
    bool any_failure = false;
    for (const StatusCard& section : card_.sections) {
        Layout::Section& laid = l.sections.emplace_back();
        laid.header = wide(section.header);
        laid.summary = wide(section.summary);
        SelectObject(dc, l.bold.get());
        content = std::max<int>(content, text_size(dc, laid.header).cx);
        SelectObject(dc, l.font.get());
        content = std::max<int>(content, text_size(dc, laid.summary).cx);
        fixed += l.px(section_gap) + 2 * l.line_height;
        if (section.failure.empty()) continue;
        any_failure = true;
        laid.failure = wide(card_failure_lines(section));
        RECT r{0, 0, failure_inner, 0};
        DrawTextW(dc, laid.failure.c_str(), static_cast<int>(laid.failure.size()), &r, DT_CALCRECT | wrapped);
        laid.failure_height = std::min<int>(r.bottom - r.top, std::max(l.line_height, work_height / 3));
        fixed += laid.failure_height;
    }
    // Room for the rows, with a left-out line for each section when not all fit.
    const int room_height = work_height - 2 * l.px(icon_gap) - fixed;
    const auto rows_in = [&](int height) { return height > 0 ? static_cast<std::size_t>(height / l.row_height) : 0; };
    std::size_t all_rows = 0;
    for (const StatusCard& section : card_.sections) all_rows += std::max(section.row_count, section.rows.size());
    std::size_t room = rows_in(room_height);
    if (all_rows > room) room = rows_in(room_height - static_cast<int>(card_.sections.size()) * l.line_height);
    const std::vector<RowsShown> shown = card_sections_shown(card_, std::min(room, card_.section_rows));
    int address_width = 0, state_width = 0;
    for (std::size_t s = 0; s < card_.sections.size(); ++s) {
        Layout::Section& laid = l.sections[s];
        for (const std::size_t i : shown[s].rows) {
            laid.rows.push_back(lay_out_row(dc, card_.sections[s].rows[i], address_width, state_width));
        }
        laid.left_out = wide(shown[s].left_out);
        if (!laid.left_out.empty()) {
            content = std::max<int>(content, text_size(dc, laid.left_out).cx);
            fixed += l.line_height;
        }
        fixed += static_cast<int>(laid.rows.size()) * l.row_height;
    }
    if (address_width > 0) {
        content = std::max(content, l.px(mark_size + mark_gap) + address_width + l.px(column_gap) + state_width);
    }
    if (any_failure) content = std::max(content, failure_inner);
    const int widest = std::max(l.px(min_width), std::min(l.px(max_width), work_width - 2 * l.px(icon_gap)));
    l.width = std::clamp(content + 2 * l.px(margin), l.px(min_width), widest);
    const int inner = l.width - 2 * l.px(margin);
    l.state_column = l.width - l.px(margin) - std::min(state_width, inner / 2);
    l.height = fixed;
    std::string text = card_.header + "\n" + card_.summary + card_sections_text(card_, shown, 0);
    if (!card_.changes.empty()) text.append("\n").append(latest_changes_heading);
    for (const std::string& change : card_.changes) text.append("\n").append(change);
    set_window_text(std::move(text));
}

void Win32Card::place(std::unique_ptr<Layout> l, const MONITORINFO& info) {
    const ScreenRect icon{icon_.left, icon_.top, icon_.right, icon_.bottom};
    const ScreenRect work{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    const ScreenRect screen{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
    const ScreenPoint at = place_card(icon, work, screen, l->width, l->height, l->px(icon_gap));
    layout_ = std::move(l);
    SetWindowPos(window_, HWND_TOPMOST, at.x, at.y, layout_->width, layout_->height, SWP_NOACTIVATE);
}

void Win32Card::paint(HDC dc) const {
    const Layout& l = *layout_;
    const CardPalette& p = l.palette;
    RECT all{0, 0, l.width, l.height};
    const HBRUSH background = CreateSolidBrush(p.background);
    FillRect(dc, &all, background);
    DeleteObject(background);
    const HBRUSH border = CreateSolidBrush(p.border);
    FrameRect(dc, &all, border);

    SetBkMode(dc, TRANSPARENT);
    const int left = l.px(margin);
    const int right = l.width - l.px(margin);
    int y = l.px(margin);
    const auto line = [&](const std::wstring& text, HFONT font, COLORREF colour, int from, int to, UINT format) {
        SelectObject(dc, font);
        SetTextColor(dc, colour);
        RECT r{from, y, to, y + l.line_height};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    };
    const auto separator = [&]() {
        RECT r{left, y + l.px(section_gap) / 2, right, y + l.px(section_gap) / 2 + std::max(1, l.px(1))};
        FillRect(dc, &r, border);
        y += l.px(section_gap);
    };

    // The header in bold, the summary and the left-out line: the card's own, and each section's.
    const auto heading = [&](const std::wstring& header, const std::wstring& summary, const std::wstring& left_out) {
        line(header, l.bold.get(), p.text, left, right, one_line | DT_END_ELLIPSIS);
        y += l.line_height;
        line(summary, l.font.get(), p.secondary, left, right, one_line | DT_END_ELLIPSIS);
        y += l.line_height;
        if (!left_out.empty()) {
            line(left_out, l.font.get(), p.secondary, left, right, one_line | DT_END_ELLIPSIS);
            y += l.line_height;
        }
    };

    const HGDIOBJ old_font = SelectObject(dc, l.bold.get());
    heading(l.header, l.summary, l.left_out);
    if (l.has_body) separator();

    const int text_left = left + l.px(mark_size + mark_gap);
    const auto rows = [&](const std::vector<Layout::Row>& laid) {
        for (const Layout::Row& row : laid) {
            draw_mark(dc, l.marks[static_cast<std::size_t>(row.mark)], left, y + (l.row_height - l.px(mark_size)) / 2,
                      l.px(mark_size));
            SelectObject(dc, l.font.get());
            SetTextColor(dc, p.text);
            RECT address{text_left, y, l.state_column - l.px(column_gap), y + l.row_height};
            DrawTextW(dc, row.address.c_str(), static_cast<int>(row.address.size()), &address,
                      one_line | DT_END_ELLIPSIS);
            RECT state{l.state_column, y, right, y + l.row_height};
            DrawTextW(dc, row.state.c_str(), static_cast<int>(row.state.size()), &state,
                      one_line | DT_RIGHT | DT_END_ELLIPSIS);
            y += l.row_height;
        }
    };
    const auto failure = [&](const std::wstring& text, int height) {
        if (text.empty()) return;
        SelectObject(dc, l.font.get());
        SetTextColor(dc, p.text);
        RECT r{left, y, right, y + height};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, wrapped);
        y += height;
    };
    rows(l.rows);
    failure(l.failure, l.failure_height);
    for (const Layout::Section& section : l.sections) {
        separator();
        heading(section.header, section.summary, section.left_out);
        rows(section.rows);
        failure(section.failure, section.failure_height);
    }
    if (!l.changes.empty()) {
        separator();
        for (const std::wstring& change : l.changes) {
            line(change, l.font.get(), p.secondary, left, right, one_line | DT_END_ELLIPSIS);
            y += l.line_height;
        }
    }
    separator();
    line(l.footer, l.font.get(), p.secondary, left, right, one_line | DT_END_ELLIPSIS);
    SelectObject(dc, old_font);
    DeleteObject(border);
}

bool Win32Card::handle(UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(window_, &ps);
        if (layout_) {
            // Drawn off screen first, so a redraw after a poll never flickers.
            const HDC buffer = CreateCompatibleDC(dc);
            const HBITMAP bitmap = CreateCompatibleBitmap(dc, layout_->width, layout_->height);
            const HGDIOBJ old = SelectObject(buffer, bitmap);
            paint(buffer);
            BitBlt(dc, 0, 0, layout_->width, layout_->height, buffer, 0, 0, SRCCOPY);
            SelectObject(buffer, old);
            DeleteObject(bitmap);
            DeleteDC(buffer);
        }
        EndPaint(window_, &ps);
        return true;
    }
    case WM_ERASEBKGND: return true;
    case WM_ACTIVATE:
        // A click elsewhere takes the activation away.
        if (LOWORD(wparam) == WA_INACTIVE) close_deactivated();
        return true;
    case WM_KEYDOWN:
        if (!on_key_) return true;
        if (wparam == VK_ESCAPE) {
            on_key_(CardGesture::escape);
        } else if (wparam == VK_RETURN || wparam == 'L') {
            on_key_(CardGesture::log_key);
        }
        return true;
    default: return false;
    }
}

LRESULT CALLBACK Win32Card::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        // Later messages find their object here; one that comes before WM_NCCREATE sees a null
        // pointer and gets default handling.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // CreateWindowExW sends further messages before it returns, and handle needs window_ for
        // them.
        static_cast<Win32Card*>(create->lpCreateParams)->window_ = window;
    }
    auto* self = reinterpret_cast<Win32Card*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && self->handle(message, wparam, lparam)) return 0;
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ostrel::platform
