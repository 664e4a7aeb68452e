"""The Linux item on three tray hosts from Debian: xfce4-panel, lxqt-panel and mate-panel.

Each test starts its own small desktop (tests/e2e/desktop.py) with one host,
dunst and the native program against the fake router, and looks at what a
user sees: the icon's exact colour, the tooltip of an address with '&' and
'<b>' in it, what a left click shows and a menu that stays open. Screenshots
of each step are left in the test's folder.
"""

from __future__ import annotations

import re
import time

import pytest

from conftest import _require
from desktop import PANEL_SIZE, PANELS, WIDTH, Desktop, missing_tools, wait_until
from fake_router import Reply, status_body
from test_linux_desktop import GREEN, WAIT, Monitor, item_props, registered, shows_only, tooltip_of, watch

HOSTS = list(PANELS)

# What a left click shows on each host: xfce4-panel opens the menu itself (the
# item is a menu); the others call Activate, answered by a notice of the status.
LEFT_CLICK = {"xfce": "menu", "lxqt": "notice", "mate": "notice"}

ADDRESS_BACKENDS = [("http://10.0.0.1:8000/v1?a=1&b=2", True, 0), ("http://<b>bold</b>:8000", False, 0)]


@pytest.fixture(params=HOSTS)
def host(request, tmp_path):
    name = request.param
    if missing_tools(name):
        if _require():
            raise RuntimeError(f"desktop tools missing: {missing_tools(name)}")
        pytest.skip(f"desktop tools missing: {missing_tools(name)}")
    d = Desktop(tmp_path, name).start()
    try:
        d.start_panel()
        d.start_dunst()
        yield d
    finally:
        d.stop()


def popup_box(desktop: Desktop):
    """The bounding box (x0, y0, x1, y1) of what covers the black screen below the panel, or None."""
    shot = desktop.screenshot()
    xs, ys = [], []
    # From two rows below the strip: xfce4-panel draws its border on the row after it.
    for i in range(WIDTH * (PANEL_SIZE + 2) * 3, len(shot), 3):
        if shot[i:i + 3] != b"\0\0\0":
            p = i // 3
            xs.append(p % WIDTH)
            ys.append(p // WIDTH)
    if len(xs) < 200:
        return None
    return min(xs), min(ys), max(xs), max(ys)


def hover(desktop: Desktop, x: int, y: int) -> None:
    # Two small moves: a host shows its tooltip once the pointer rests inside.
    desktop.xdotool("mousemove", str(x + 6), str(y + 6))
    desktop.xdotool("mousemove", str(x + 8), str(y + 8))


def away(desktop: Desktop) -> None:
    # Along the panel to its far end: the icon's button sees the pointer leave.
    desktop.xdotool("mousemove", str(WIDTH - 1), "8")
    wait_until(lambda: popup_box(desktop) is None, WAIT, "nothing open below the panel")


def test_icon_tooltip_and_left_click_on_the_host(native, host, router, tmp_path):
    desktop = host
    router.set(Reply(body=status_body(ADDRESS_BACKENDS)))
    url = f"http://127.0.0.1:{router.port}"
    with Monitor(desktop, "notify",
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") as monitor:
        with watch(native, desktop, url) as running:
            wait_until(lambda: registered(desktop, running), WAIT, "the item's registration")
            wait_until(lambda: shows_only(desktop, GREEN), WAIT, "the green icon, its exact colour")
            desktop.save_png(tmp_path / f"{desktop.host}-icon.png")
            props = item_props(desktop, running)
            since = re.search(r"since \d\d:\d\d", tooltip_of(props)[3])[0]
            assert (str(props["IconAccessibleDesc"]), str(props["AttentionAccessibleDesc"])) == (
                "Ostrel router: online", "Ostrel router: online")
            # The tooltip's body: markup-escaped, wrapped so every host reads it as markup.
            assert tooltip_of(props) == ("", [], f"Router: {url}", (
                "<span>1 of 2 online \u00b7 1 offline\n"
                "\u25CF http://10.0.0.1:8000/v1?a=1&amp;b=2: Online\n"
                f"\u2715 http://&lt;b&gt;bold&lt;/b&gt;:8000: Offline {since}</span>"))

            x, y = desktop.find_colour(GREEN)
            hover(desktop, x, y)
            box = wait_until(lambda: popup_box(desktop), WAIT, "the tooltip")
            time.sleep(0.5)  # let it finish drawing before the screenshot that is looked at
            desktop.save_png(tmp_path / f"{desktop.host}-tooltip.png")
            box = popup_box(desktop) or box
            width, height = box[2] - box[0], box[3] - box[1]
            if desktop.host == "lxqt":
                assert width > 40, box  # LXQt shows the heading alone
            else:
                # Heading and four lines: a tooltip whose markup a host refused is an empty box.
                assert width > 200 and height > 60, box
            away(desktop)

            desktop.xdotool("mousemove", str(x + 8), str(y + 8), "click", "1")
            shown = wait_until(lambda: ("menu" if popup_box(desktop) and monitor.members().count("Notify") == 0
                                        else "notice" if monitor.members().count("Notify") else None),
                               WAIT, "what a left click shows")
            time.sleep(0.5)
            desktop.save_png(tmp_path / f"{desktop.host}-left-click.png")
            assert shown == LEFT_CLICK[desktop.host]
            if shown == "notice":
                wait_until(lambda: desktop.dunstctl("count", "displayed").strip() == "1", WAIT, "the notice")
                text = monitor.text()
                assert f'string "Router: {url}"' in text
                # dunst reads markup in a body: escaped there, so it too shows the address as it is.
                assert ('string "1 of 2 online \u00b7 1 offline\n'
                        "\u25CF http://10.0.0.1:8000/v1?a=1&amp;b=2: Online\n"
                        f'\u2715 http://&lt;b&gt;bold&lt;/b&gt;:8000: Offline {since}"') in text
            else:
                desktop.xdotool("key", "Escape")
            assert running.popen.poll() is None


@pytest.mark.slow
def test_menu_stays_open_across_polls(native, host, router, tmp_path):
    """A right click's menu outlives four polls: an unchanged router sends the host nothing to redo."""
    desktop = host
    router.set(Reply(body=status_body(ADDRESS_BACKENDS)))
    with watch(native, desktop, f"http://127.0.0.1:{router.port}") as running:
        wait_until(lambda: shows_only(desktop, GREEN), WAIT, "the green icon")
        x, y = desktop.find_colour(GREEN)
        desktop.xdotool("mousemove", str(x + 8), str(y + 8), "click", "3")
        wait_until(lambda: popup_box(desktop), WAIT, "the menu")
        desktop.save_png(tmp_path / f"{desktop.host}-menu.png")
        opened, polls = time.monotonic(), len(router.requests)
        wait_until(lambda: time.monotonic() - opened >= 8 and len(router.requests) >= polls + 4, 300,
                   "8 s and four polls")
        assert popup_box(desktop) is not None, "the menu closed"
        desktop.save_png(tmp_path / f"{desktop.host}-menu-8s.png")
        desktop.xdotool("key", "Escape")
        assert running.popen.poll() is None
