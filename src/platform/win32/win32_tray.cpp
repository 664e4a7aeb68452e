// The notification-area icon on the Win32 API: Shell_NotifyIconW with a hidden
// window of our own that receives the icon's mouse and keyboard events.
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/card_gestures.hpp"
#include "core/key_select.hpp"
#include "core/status_card.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/tray.hpp"
#include "platform/win32/win32_card.hpp"

namespace ostrel::platform {

namespace {

constexpr wchar_t window_class[] = L"OstrelTrayWindow";
constexpr UINT icon_event = WM_APP + 1;  // the shell's callback message for our icon
constexpr UINT icon_id = 1;
constexpr UINT_PTR retry_timer = 1;
constexpr UINT_PTR click_timer = 2;            // a single click, once no second one came
constexpr UINT foreground_event = WM_APP + 2;  // posted by the foreground hook
// The card's losing the activation and the icon's press that took it come
// from one press of the button: moments apart, never this far.
constexpr DWORD same_press_ms = 150;
constexpr UINT retry_interval_ms = 1000;
constexpr DWORD close_wait_ms = 4000;

template <auto Free>
struct Freer {
    template <class H>
    void operator()(H handle) const {
        Free(handle);
    }
};
template <class H, auto Free>
using Owner = std::unique_ptr<std::remove_pointer_t<H>, Freer<Free>>;

using IconOwner = Owner<HICON, &DestroyIcon>;
using BitmapOwner = Owner<HBITMAP, &DeleteObject>;
using MenuOwner = Owner<HMENU, &DestroyMenu>;
using WindowOwner = Owner<HWND, &DestroyWindow>;
using KernelOwner = Owner<HANDLE, &CloseHandle>;

// An icon object of RGBA pixels, with the AND mask that the alpha implies.
Result<IconOwner> icon_from_rgba(std::span<const std::uint8_t> rgba, int width, int height) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
        return Error{"image size does not match its pixels"};
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows, as given
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    BitmapOwner colour(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!colour) return last_os_error("the system did not create the icon's bitmap");
    auto* out = static_cast<std::uint8_t*>(bits);
    // The AND mask: 1 bit per pixel, rows padded to 16 bits; set = transparent.
    const std::size_t mask_stride = (static_cast<std::size_t>(width) + 15) / 16 * 2;
    std::vector<std::uint8_t> mask_bits(mask_stride * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            out[i] = rgba[i + 2];  // Windows keeps pixels as B G R A
            out[i + 1] = rgba[i + 1];
            out[i + 2] = rgba[i];
            out[i + 3] = rgba[i + 3];
            if (rgba[i + 3] == 0) mask_bits[y * mask_stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    BitmapOwner mask(CreateBitmap(width, height, 1, 1, mask_bits.data()));
    if (!mask) return last_os_error("the system did not create the icon's mask");
    ICONINFO icon_info{};
    icon_info.fIcon = TRUE;
    icon_info.hbmMask = mask.get();
    icon_info.hbmColor = colour.get();
    IconOwner icon(CreateIconIndirect(&icon_info));  // copies both bitmaps
    if (!icon) return last_os_error("the system did not make an icon of the bitmaps");
    return icon;
}

// Functions of Windows 10 1607 and later, looked up so that the exe still
// starts on an older build (which then gets the system DPI's icon).
template <class F>
F user32_function(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The DPI the notification area is drawn at: the taskbar's window (Explorer
// is per-monitor aware, so that is its monitor's DPI), else the system's.
UINT system_taskbar_dpi() {
    const auto dpi_for_window = user32_function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr); taskbar != nullptr && dpi_for_window != nullptr) {
        if (const UINT dpi = dpi_for_window(taskbar); dpi != 0) return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The side of an icon of `metric` (SM_CXSMICON, SM_CXICON) at a DPI, as the
// shell sizes it; `side_at_96` where GetSystemMetricsForDpi is missing.
int icon_side_for(int metric, int side_at_96, UINT dpi) {
    if (const auto metrics_for_dpi = user32_function<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi")) {
        if (const int side = metrics_for_dpi(metric, dpi); side > 0) return side;
    }
    return MulDiv(side_at_96, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// A notification-area icon: SM_CXSMICON (16 at 100 %, 24 at 150 %, 32 at 200 %).
int notification_icon_side(UINT dpi) { return icon_side_for(SM_CXSMICON, icon_side, dpi); }

// A notice's large icon: SM_CXICON (32 at 100 %), the size NIIF_LARGE_ICON
// asks the shell to show.
int large_icon_side(UINT dpi) { return icon_side_for(SM_CXICON, 2 * icon_side, dpi); }

// An icon object and, for an image drawn by the caller, the drawing, so that
// a change of the notification area's DPI can draw it again at the new side.
class Win32Image final : public TrayImage {
public:
    Win32Image(IconOwner icon, int side, TrayFacility::ImageDrawing draw = {})
            : icon_(std::move(icon)), side_(side), draw_(std::move(draw)) {}
    HICON get() const { return icon_.get(); }

    // The image at `side` pixels; a fixed image, or one that cannot be drawn
    // again, stays as it is.
    Result<> resize(int side) {
        if (!draw_ || side == side_) return {};
        auto icon = drawn_at(side);
        if (!icon.ok()) return icon.error();
        icon_ = std::move(icon).value();
        side_ = side;
        return {};
    }

    // The same image drawn anew at `side` pixels, leaving this one as it is;
    // an error for a fixed image.
    Result<IconOwner> drawn_at(int side) const {
        if (!draw_) return Error{"the image cannot be drawn at another size"};
        return icon_from_rgba(draw_(side), side, side);
    }

private:
    IconOwner icon_;
    int side_;
    TrayFacility::ImageDrawing draw_;
};

class Win32Menu final : public TrayMenu {
public:
    Win32Menu() : menu_(CreatePopupMenu()) {}

    Result<> append(const MenuItem& item) override {
        // Command ids count from 1: TrackPopupMenu returns 0 for "nothing chosen".
        const UINT_PTR id = actions_.size() + 1;
        const std::u16string text = utf16_from_utf8(item.text);
        const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
        if (!AppendMenuW(menu_.get(), flags, id, reinterpret_cast<const wchar_t*>(text.c_str()))) {
            return last_os_error("the menu did not take the item");
        }
        actions_.push_back(item.action);
        return {};
    }

    HMENU get() const { return menu_.get(); }
    std::vector<MenuAction> actions() const { return actions_; }

private:
    MenuOwner menu_;
    std::vector<MenuAction> actions_;
};

// Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown: ask the main
// thread to quit, so the stack unwinds and the icon leaves the notification
// area. Runs on a thread of its own; finds our window by class and process
// because the handler gets no context.
BOOL WINAPI on_console_control(DWORD event) {
    HWND window = nullptr;
    DWORD thread = 0;
    while ((window = FindWindowExW(nullptr, window, window_class, nullptr)) != nullptr) {
        DWORD process = 0;
        const DWORD owner = GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) {
            thread = owner;
            break;
        }
    }
    if (thread == 0 || !PostThreadMessageW(thread, WM_QUIT, 0, 0)) return FALSE;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends as soon as this returns: give the main thread time
        // to remove the icon and finish. Its return from main ends this wait.
        const KernelOwner main_thread(OpenThread(SYNCHRONIZE, FALSE, thread));
        if (main_thread) WaitForSingleObject(main_thread.get(), close_wait_ms);
    }
    return TRUE;
}

// The foreground hook's way back to the icon: a WinEventProc gets no context
// of its own. Out of context, it runs on the thread that set it, in its
// message loop, so the pointer needs no lock.
class Win32Icon;
Win32Icon*& foreground_listener() {
    static Win32Icon* listener = nullptr;
    return listener;
}
void CALLBACK on_foreground(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);

struct WinEventUnhooker {
    void operator()(HWINEVENTHOOK hook) const { UnhookWinEvent(hook); }
};
using WinEventHookOwner = std::unique_ptr<std::remove_pointer_t<HWINEVENTHOOK>, WinEventUnhooker>;

class Win32Icon final : public TrayIcon {
public:
    Win32Icon(std::unique_ptr<Win32Image> image, std::u16string tooltip, std::chrono::milliseconds taskbar_wait,
              TaskbarDpi taskbar_dpi)
            : taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")),
              taskbar_wait_(taskbar_wait),
              taskbar_dpi_(std::move(taskbar_dpi)),
              side_(notification_icon_side(taskbar_dpi_())),
              image_(std::move(image)),
              tooltip_(std::move(tooltip)) {
        (void)image_->resize(side_);
        card_.on_key([this](CardGesture g) { gesture(g, click_at_); });
    }

    // The window, then the icon; a notification area that is not there yet is
    // waited for rather than treated as a failure.
    Result<> start() {
        HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"Ostrel Tray", WS_POPUP, 0, 0, 0, 0, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), this);
        // Wine without a display fails here and leaves no error code.
        if (window == nullptr) return last_os_error("the system did not create the window for the icon");
        window_.reset(window);
        // Explorer may run at another integrity level; let its broadcast in.
        ChangeWindowMessageFilterEx(window, taskbar_created_, MSGFLT_ALLOW, nullptr);
        SetConsoleCtrlHandler(&on_console_control, TRUE);
        if (!add()) start_retrying();
        return {};
    }

    ~Win32Icon() override {
        foreground_hook_.reset();
        if (foreground_listener() == this) foreground_listener() = nullptr;
        SetConsoleCtrlHandler(&on_console_control, FALSE);
        remove();
        if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    }

    Result<> set_image(std::unique_ptr<TrayImage> image) override {
        image_.reset(static_cast<Win32Image*>(image.release()));
        // At the size of the taskbar's DPI as it is now: a hidden 0 x 0
        // window need not be sent WM_DPICHANGED ("WM_DPICHANGED message"
        // on learn.microsoft.com), and the taskbar may lie on another monitor
        // than this window.
        fit_image_to_taskbar();
        return modify(NIF_ICON);
    }

    void set_title(std::string_view title) override { title_ = title; }

    // The shell's own tooltip, which a version 4 icon gets only with
    // NIF_SHOWTIP ("NOTIFYICONDATAW structure" on learn.microsoft.com: without
    // it the standard tooltip is suppressed for pop-up UI of the program's
    // own). Every request carries the flag (data()).
    Result<> set_tooltip(std::string_view tooltip) override {
        tooltip_ = shell_tooltip(tooltip);
        return modify(NIF_TIP);
    }

    void set_card(const StatusCard& card) override { card_.set(card); }

    void set_menu(std::unique_ptr<TrayMenu> menu) override { menu_.reset(static_cast<Win32Menu*>(menu.release())); }

    // NIF_INFO: a toast on Windows 10 and 11, a balloon above the icon on
    // older shells and in Wine. An icon not (yet) in the notification area
    // drops the notice, and says so again once the icon is in (add).
    NoticeFate notify(std::string_view title, std::string_view text) override {
        if (!added_) {
            dropped_notice_ = true;
            return NoticeFate::dropped;
        }
        NOTIFYICONDATAW d = data(NIF_INFO);
        const std::u16string info_title = shell_field(title, std::size(d.szInfoTitle));
        const std::u16string info = shell_field(text, std::size(d.szInfo));
        std::copy(info_title.begin(), info_title.end(), d.szInfoTitle);
        d.szInfoTitle[info_title.size()] = L'\0';
        std::copy(info.begin(), info.end(), d.szInfo);
        d.szInfo[info.size()] = L'\0';
        // The icon's own image, which shows the state the notice tells of, in
        // place of the shell's blue "information" sign (NIIF_USER with
        // hBalloonIcon, Windows Vista on), at SM_CXICON with NIIF_LARGE_ICON
        // where it can be drawn at that size. NIIF_RESPECT_QUIET_TIME: none
        // in the first hour after a user's first logon, as the shell asks of
        // notices that are not a response to the user (Windows 7 on).
        d.dwInfoFlags = NIIF_RESPECT_QUIET_TIME;
        if (image_) {
            auto large = image_->drawn_at(large_icon_side(taskbar_dpi_()));
            if (large.ok()) {
                notice_icon_ = std::move(large).value();  // kept while the shell may still show it
                d.hBalloonIcon = notice_icon_.get();
                d.dwInfoFlags |= NIIF_USER | NIIF_LARGE_ICON;
            } else {
                d.hBalloonIcon = image_->get();
                d.dwInfoFlags |= NIIF_USER;
            }
        } else {
            d.dwInfoFlags |= NIIF_INFO;
        }
        // The shell has it: a busy one may time out and still show it.
        (void)Shell_NotifyIconW(NIM_MODIFY, &d);
        return NoticeFate::delivered;
    }

    NoticeNews notice_news() override { return {NoticeFate::pending, std::exchange(deliverable_again_, false)}; }

    void open_on_activation(std::string path) override { activation_file_ = utf16_from_utf8(path); }

    // For an icon that only carries a notice: whether the shell has it, and
    // what to set once its notice has left the screen.
    bool added() const { return added_; }
    void signal_notice_end(Signal* ended) { notice_end_ = ended; }

    Result<> placement() const override {
        if (lost_) return *lost_;
        return {};
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32Icon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // A process with windows gets no CTRL_LOGOFF_EVENT or CTRL_SHUTDOWN_EVENT,
        // only these two. The tray never holds up a logoff; once the session
        // ends the process may be ended at any moment after this returns, so
        // the icon goes and the process ends here, with 0.
        if (self != nullptr && message == WM_QUERYENDSESSION) return TRUE;
        if (self != nullptr && message == WM_ENDSESSION) {
            if (wparam != FALSE) self->end_session();
            return 0;
        }
        if (self != nullptr && self->handle(message, wparam, lparam)) return 0;
        return DefWindowProcW(window, message, wparam, lparam);
    }

private:
    // True when the message was handled here.
    bool handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == icon_event) {
            const UINT event = version4_ ? LOWORD(lparam) : static_cast<UINT>(lparam);
            // Version 4 reports right click and the context-menu key as one
            // WM_CONTEXTMENU; older shells send only the mouse messages.
            // Version 4 gives the event's place in wparam; older shells do not.
            POINT at{};
            if (version4_) {
                at = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
            } else {
                GetCursorPos(&at);
            }
            if (event == WM_CONTEXTMENU || (!version4_ && event == WM_RBUTTONUP)) {
                gesture(CardGesture::menu, at);
                show_menu(at);
            } else if (event == WM_LBUTTONDBLCLK) {
                gesture(CardGesture::double_click, at);
            } else if (version4_ && event == NIN_KEYSELECT) {
                // One press of Enter comes as two of these (core/key_select).
                const auto window = std::chrono::milliseconds(GetDoubleClickTime());
                if (key_select_acts(key_select_, std::chrono::steady_clock::now(), window)) {
                    gesture(CardGesture::key_select, at);
                }
            } else if (event == WM_LBUTTONDOWN) {
                gesture(CardGesture::press, at);
            } else if (event == WM_LBUTTONUP || (version4_ && event == NIN_SELECT)) {
                click_at_ = at;
                gesture(CardGesture::click, at);
            } else if (event == NIN_BALLOONHIDE || event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONUSERCLICK) {
                // The notice of an ending start is done ("Shell_NotifyIconW
                // function", Remarks, on learn.microsoft.com): NIN_BALLOONTIMEOUT
                // when it was dismissed for its time, NIN_BALLOONUSERCLICK when
                // the user clicked it, NIN_BALLOONHIDE when it went otherwise,
                // and from Windows 7 on also when NIIF_RESPECT_QUIET_TIME kept
                // it from showing at all (a new user's first hour). Version 4
                // puts the event in LOWORD(lParam) ("NOTIFYICONDATAW
                // structure", uVersion). Where the shell sends none of them,
                // `keep` ends the wait.
                if (notice_end_ != nullptr) notice_end_->set();
            }
            // NIN_POPUPOPEN and NIN_POPUPCLOSE open nothing: the hover shows
            // the shell's tooltip.
            return true;
        }
        if (message == WM_TIMER && wparam == click_timer) {
            // No second click came within the double-click time: a single click.
            gesture(CardGesture::click_time_passed, click_at_);
            return true;
        }
        if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE) {
            // A change of DPI that reached this window (at (0, 0), on the
            // primary monitor): the image is drawn again at the taskbar's
            // size as measured now. Hidden, the window keeps its place (no
            // SetWindowPos to the suggested rectangle).
            resize_image(notification_icon_side(taskbar_dpi_()));
            return true;
        }
        if (message == foreground_event) {
            gesture(CardGesture::foreground_changed, click_at_);
            return true;
        }
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            // Explorer (re)started with an empty notification area, maybe at
            // another DPI (the user signed in again after changing it).
            added_ = false;
            fit_image_to_taskbar();
            if (add()) {
                stop_retrying();
            } else if (!retry_since_) {
                start_retrying();
            }
            return true;
        }
        if (message == WM_TIMER && wparam == retry_timer) {
            if (!retry_since_) return true;  // posted before the timer was killed
            if (add()) {
                stop_retrying();
            } else if (std::chrono::steady_clock::now() - *retry_since_ >= taskbar_wait_) {
                stop_retrying();
                lost_ = Error{"the notification area did not accept the icon within " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(taskbar_wait_).count()) +
                              " seconds"};
            }
            return true;
        }
        return false;
    }

    NOTIFYICONDATAW data(UINT flags) const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = window_.get();
        d.uID = icon_id;
        // NIF_SHOWTIP in every request: a modification without it would
        // suppress the tooltip again.
        d.uFlags = flags | NIF_SHOWTIP;
        d.uCallbackMessage = icon_event;
        d.hIcon = image_ ? image_->get() : nullptr;
        // shell_tooltip has left room for the terminator.
        std::copy(tooltip_.begin(), tooltip_.end(), d.szTip);
        d.szTip[tooltip_.size()] = L'\0';
        return d;
    }

    bool add() {
        NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
        // A busy shell can time out and still have added the icon: then the
        // modification succeeds.
        if (!Shell_NotifyIconW(NIM_ADD, &d) && !Shell_NotifyIconW(NIM_MODIFY, &d)) return false;
        d.uVersion = NOTIFYICON_VERSION_4;
        version4_ = Shell_NotifyIconW(NIM_SETVERSION, &d) != FALSE;
        added_ = true;
        lost_.reset();  // a taskbar that came after all
        deliverable_again_ = std::exchange(dropped_notice_, false) || deliverable_again_;
        return true;
    }

    Result<> modify(UINT flags) {
        if (!added_) return {};  // kept for when the icon gets added
        NOTIFYICONDATAW d = data(flags);
        if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return Error{"the notification area did not take the change"};
        return {};
    }

    // The image at the taskbar's size as measured now, for an icon that is
    // (re)added or given a new image: what it shows is sent after.
    void fit_image_to_taskbar() {
        side_ = notification_icon_side(taskbar_dpi_());
        (void)image_->resize(side_);
    }

    void resize_image(int side) {
        if (side == side_) return;
        side_ = side;
        if (image_->resize(side).ok()) (void)modify(NIF_ICON);  // else the old image stays
    }

    [[noreturn]] void end_session() {
        remove();
        // Lines still queued get a moment: Windows waits about five seconds
        // for an answer before it offers to end the program itself.
        (void)flush_console(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        ExitProcess(0);
    }

    void remove() {
        if (!added_) return;
        NOTIFYICONDATAW d = data(0);
        Shell_NotifyIconW(NIM_DELETE, &d);
        added_ = false;
    }

    void start_retrying() {
        retry_since_ = std::chrono::steady_clock::now();
        SetTimer(window_.get(), retry_timer, retry_interval_ms, nullptr);
    }

    void stop_retrying() {
        KillTimer(window_.get(), retry_timer);
        retry_since_.reset();
    }

    // With the program the user has for the file's type, as Explorer would
    // open it. A file that is not there (yet) opens nothing.
    void open_activation_file() {
        if (activation_file_.empty()) return;
        // Some handlers are shell extensions that need COM on this thread.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ShellExecuteW(window_.get(), L"open", reinterpret_cast<const wchar_t*>(activation_file_.c_str()), nullptr,
                      nullptr, SW_SHOWNORMAL);
        if (SUCCEEDED(com)) CoUninitialize();
    }

    // Applies what the rules (core/card_gestures) make of a gesture at the icon.
    void gesture(CardGesture g, POINT at) {
        // The card's losing the activation and the press on the icon that
        // took it come from one press of the button.
        const bool just_deactivated = card_.deactivated_within(same_press_ms);
        const CardSituation now{card_.is_open(), just_deactivated, GetTickCount64(), GetDoubleClickTime()};
        const CardGestureStep step = card_gesture_step(gestures_, g, now);
        gestures_ = step.next;
        const CardActions& act = step.actions;
        // Taken while the click grants it: the hidden window holds it until
        // the card opens, so that the card may take it from there.
        if (act.take_foreground) SetForegroundWindow(window_.get());
        if (act.cancel_click_timer) KillTimer(window_.get(), click_timer);
        if (act.start_click_timer) SetTimer(window_.get(), click_timer, now.double_click_ms, nullptr);
        if (act.close) {
            if (g == CardGesture::foreground_changed) {
                card_.close_deactivated();
            } else {
                card_.close();
            }
        }
        if (act.return_focus) {
            // "Shell_NotifyIcon function": icons hand the focus back to the
            // notification area with NIM_SETFOCUS once their UI is done.
            NOTIFYICONDATAW d = data(0);
            (void)Shell_NotifyIconW(NIM_SETFOCUS, &d);
        }
        if (act.open) open_card(at);
        if (act.open_log) open_activation_file();
        watch_foreground(card_.is_open() || gestures_.click_pending);
    }

    // While a card is open or a click waits to open one: told of every window
    // of another process that comes to the foreground ("SetWinEventHook
    // function", EVENT_SYSTEM_FOREGROUND, out of context), which closes a card
    // that never got the foreground as well as one that lost it.
    void watch_foreground(bool on) {
        if (on == static_cast<bool>(foreground_hook_)) return;
        if (!on) {
            foreground_hook_.reset();
            return;
        }
        foreground_listener() = this;
        foreground_hook_.reset(SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                               &on_foreground, 0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
    }

    friend void CALLBACK on_foreground(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);

    // Beside the icon's rectangle, or the event's place where the shell does
    // not tell the rectangle. A card that cannot be made is said once on the
    // console (or in the log) and the watch goes on without it.
    void open_card(POINT at) {
        NOTIFYICONIDENTIFIER id{};
        id.cbSize = sizeof id;
        id.hWnd = window_.get();
        id.uID = icon_id;
        RECT icon{};
        if (FAILED(Shell_NotifyIconGetRect(&id, &icon)) || icon.right <= icon.left || icon.bottom <= icon.top) {
            icon = {at.x, at.y, at.x + 1, at.y + 1};
        }
        if (auto opened = card_.open(window_.get(), icon); !opened.ok() && !card_failure_said_) {
            card_failure_said_ = true;
            (void)write_console(Stream::err, card_failure_line(opened.error().description));
        }
    }

    void show_menu(POINT at) {
        if (!menu_) return;
        const HMENU menu = menu_->get();
        const std::vector<MenuAction> actions = menu_->actions();
        // Without the foreground the menu would not close on a click elsewhere.
        SetForegroundWindow(window_.get());
        const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        const UINT chosen = static_cast<UINT>(
            TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y,
                             window_.get(), nullptr));
        PostMessageW(window_.get(), WM_NULL, 0, 0);
        if (chosen >= 1 && chosen <= actions.size() && actions[chosen - 1] == MenuAction::quit) {
            remove();
            PostQuitMessage(0);
        }
    }

    WindowOwner window_;
    UINT taskbar_created_;
    std::chrono::milliseconds taskbar_wait_;
    TaskbarDpi taskbar_dpi_;
    int side_;  // of the icon the notification area shows
    std::unique_ptr<Win32Image> image_;
    IconOwner notice_icon_;
    std::u16string tooltip_;
    std::string title_;  // the notification area shows no title
    std::unique_ptr<Win32Menu> menu_;
    Win32Card card_;
    CardGestureState gestures_;
    WinEventHookOwner foreground_hook_;
    POINT click_at_{};  // where the pending click was
    bool card_failure_said_ = false;
    std::u16string activation_file_;  // opened by a double click; empty: nothing
    bool added_ = false;
    bool dropped_notice_ = false;     // while the icon was not in the area
    bool deliverable_again_ = false;  // since then it is: news for notice_news
    bool version4_ = false;
    KeySelectState key_select_;
    std::optional<std::chrono::steady_clock::time_point> retry_since_;
    std::optional<Error> lost_;
    Signal* notice_end_ = nullptr;
};

void CALLBACK on_foreground(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) {
    Win32Icon* icon = foreground_listener();
    if (icon == nullptr || window == nullptr || !icon->window_) return;
    PostMessageW(icon->window_.get(), foreground_event, 0, 0);
}

class Win32Facility final : public TrayFacility {
public:
    Win32Facility(std::chrono::milliseconds taskbar_wait, TaskbarDpi taskbar_dpi)
            : taskbar_wait_(taskbar_wait), taskbar_dpi_(std::move(taskbar_dpi)) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Win32Icon::window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = window_class;
        if (RegisterClassExW(&wc) != 0) {
            registered_ = true;
        } else if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            class_error_ = last_os_error("the window class of the icon could not be registered");
        }
    }

    ~Win32Facility() override {
        if (registered_) UnregisterClassW(window_class, GetModuleHandleW(nullptr));
    }

    Result<std::unique_ptr<TrayImage>> make_image(std::span<const std::uint8_t> rgba, int width, int height) override {
        auto icon = icon_from_rgba(rgba, width, height);
        if (!icon.ok()) return icon.error();
        return std::unique_ptr<TrayImage>(std::make_unique<Win32Image>(std::move(icon).value(), width));
    }

    // Drawn at the notification area's own size, not scaled up by the shell
    // from 16 x 16.
    // The tooltip and the card say the state in words: the description has no place here.
    Result<std::unique_ptr<TrayImage>> make_sized_image(ImageDrawing draw, std::string) override {
        const int side = notification_icon_side(taskbar_dpi_());
        const std::vector<std::uint8_t> pixels = draw(side);
        auto icon = icon_from_rgba(pixels, side, side);
        if (!icon.ok()) return icon.error();
        return std::unique_ptr<TrayImage>(std::make_unique<Win32Image>(std::move(icon).value(), side, std::move(draw)));
    }

    Result<std::unique_ptr<TrayIcon>> create_icon(std::string_view tooltip, std::unique_ptr<TrayImage> image) override {
        if (class_error_) return *class_error_;
        auto icon = std::make_unique<Win32Icon>(std::unique_ptr<Win32Image>(static_cast<Win32Image*>(image.release())),
                                                shell_tooltip(tooltip), taskbar_wait_, taskbar_dpi_);
        if (auto started = icon->start(); !started.ok()) return started.error();
        return std::unique_ptr<TrayIcon>(std::move(icon));
    }

    std::unique_ptr<TrayMenu> make_menu() override { return std::make_unique<Win32Menu>(); }
    // The tooltip's field holds 128 UTF-16 units, at most 4 bytes each in
    // UTF-8: the summary, which the card shows in whole.
    ViewExtent view_extent() const override {
        return {.tooltip_bytes = 4 * 128, .card = true, .card_rows = max_card_rows, .summary_tooltip = true};
    }

private:
    std::chrono::milliseconds taskbar_wait_;
    TaskbarDpi taskbar_dpi_;
    bool registered_ = false;
    std::optional<Error> class_error_;
};

}  // namespace

std::u16string shell_field(std::string_view utf8, std::size_t field_units) {
    const std::size_t room = field_units - 1;  // one unit for the terminator
    std::u16string text = utf16_from_utf8(utf8);
    if (text.size() <= room) return text;
    std::size_t cut = room;
    if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;  // keep a pair whole
    text.resize(cut);
    return text;
}

std::u16string shell_tooltip(std::string_view utf8) {
    return shell_field(utf8, sizeof(NOTIFYICONDATAW::szTip) / sizeof(wchar_t));
}

void show_ending_notice(std::string_view title, std::string_view text, std::chrono::milliseconds keep) {
    const auto until = std::chrono::steady_clock::now() + keep;
    Win32Facility facility(keep, &system_taskbar_dpi);
    const StatusImage red = status_image(nullptr);
    auto image = facility.make_sized_image([red](int side) { return draw_icon(red, side); }, std::string());
    if (!image.ok()) return;
    auto made = facility.create_icon(title, std::move(image).value());
    if (!made.ok()) return;
    auto& icon = static_cast<Win32Icon&>(*made.value());
    // At logon the notification area may come a moment after this start.
    while (!icon.added() && std::chrono::steady_clock::now() < until) {
        if (wait_until(nullptr, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(250))) ==
            WaitEnd::quit) {
            return;
        }
    }
    if (!icon.added()) return;
    Signal ended;
    icon.signal_notice_end(&ended);
    icon.notify(title, text);
    // Until the shell says it is closed, timed out or clicked (NIN_BALLOONHIDE,
    // NIN_BALLOONTIMEOUT, NIN_BALLOONUSERCLICK: handle()); else `keep`.
    (void)wait_until(&ended, std::chrono::steady_clock::now() + keep);
    icon.signal_notice_end(nullptr);
}

std::unique_ptr<TrayFacility> create_tray_facility(std::chrono::milliseconds taskbar_wait) {
    return std::make_unique<Win32Facility>(taskbar_wait, &system_taskbar_dpi);
}

std::unique_ptr<TrayFacility> create_tray_facility(std::chrono::milliseconds taskbar_wait, TaskbarDpi taskbar_dpi) {
    return std::make_unique<Win32Facility>(taskbar_wait, std::move(taskbar_dpi));
}

}  // namespace ostrel::platform
