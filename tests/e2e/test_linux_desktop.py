"""The Linux build on a real desktop: its StatusNotifierItem in xfce4-panel, its dbusmenu, its notifications.

Each test starts its own stack (tests/e2e/desktop.py: Xvfb, a private session
bus, xfce4-panel with the systray plugin, dunst) and the native program
against the fake router, then looks as a user and a desktop client would: the
panel's pixels, the item's properties and menu over the bus, the console.
"""

from __future__ import annotations

import os
import pathlib
import pty
import shutil
import re
import select
import subprocess
import time

import dbus
import pytest

from conftest import ROOT, _require
from desktop import ITEM, MENU, WIDTH, Desktop, missing_tools, wait_until
from fake_router import FakeRouter, Reply, status_body

if missing_tools():
    if _require():
        raise RuntimeError(f"desktop tools missing: {missing_tools()}")
    pytest.skip(f"desktop tools missing: {missing_tools()}", allow_module_level=True)

RED, AMBER, GREEN = (220, 60, 60), (255, 180, 0), (64, 180, 64)
NO_HOST = "No tray host is running yet: watching on the console; the icon will appear when one starts.\n"
WAIT = 90  # seconds; only a very loaded machine comes near it


@pytest.fixture
def desktop(tmp_path):
    d = Desktop(tmp_path).start()
    yield d
    d.stop()


@pytest.fixture
def panel(desktop):
    desktop.start_panel()
    return desktop


def watch(native, desktop: Desktop, url: str, extra_env: dict | None = None, config_tail: str = ""):
    native.write_config(f'router_url = "{url}"\n' + config_tail)
    native.env.update(desktop.env(native.env))
    native.env.update(extra_env or {})
    return native.start([])


def item_name(running) -> str:
    return f"org.kde.StatusNotifierItem-{running.popen.pid}-1"


def registered(desktop: Desktop, running) -> bool:
    """The watcher lists the item by its connection's unique name and its object path."""
    try:
        unique = str(desktop.bus.get_name_owner(item_name(running)))
    except dbus.exceptions.DBusException:
        return False
    return f"{unique}/StatusNotifierItem" in desktop.registered_items()


def shows_only(desktop: Desktop, colour) -> bool:
    """The panel shows an icon of that colour (most of a 16 x 16 square, its shape the rest) and none of another."""
    shot = desktop.screenshot()
    counts = {c: desktop.count_colour(c, shot) for c in (RED, AMBER, GREEN)}
    return counts[colour] >= 16 * 16 * 6 // 10 and all(n == 0 for c, n in counts.items() if c != colour)


def item_props(desktop: Desktop, running) -> dict:
    item = desktop.bus.get_object(item_name(running), "/StatusNotifierItem")
    return item.GetAll(ITEM, dbus_interface="org.freedesktop.DBus.Properties")


def menu_of(desktop: Desktop, running):
    return dbus.Interface(desktop.bus.get_object(item_name(running), "/MenuBar"), MENU)


def menu_items(desktop: Desktop, running) -> list[tuple[int, str, bool]]:
    revision, (root_id, root_props, children) = menu_of(desktop, running).GetLayout(0, -1, [])
    assert root_id == 0 and root_props.get("children-display") == "submenu"
    return [(int(i), str(p["label"]), bool(p["enabled"])) for i, p, _ in children]


# The item's IconPixmap sizes: each host takes the one that fits its panel.
PIXMAP_SIDES = (16, 22, 24, 32, 48, 64)


def shaped_pixmaps(pixmaps, colour) -> bool:
    """One opaque image at each side, the colour filling most of it and the state's dark shape the rest."""
    if [(int(w), int(h)) for w, h, _ in pixmaps] != [(n, n) for n in PIXMAP_SIDES]:
        return False
    body = bytes([255, *colour])
    for _, _, p in pixmaps:
        p = bytes(p)
        pixels = [p[i:i + 4] for i in range(0, len(p), 4)]
        filled = sum(1 for px in pixels if px == body)
        if not len(pixels) * 6 // 10 <= filled < len(pixels) or any(px[0] != 255 for px in pixels):
            return False
    return True


def tooltip_of(props) -> tuple:
    icon, pixmaps, title, text = props["ToolTip"]
    return str(icon), list(pixmaps), str(title), str(text)


BACKENDS = {
    "green": [("http://10.0.0.1:8000", True, 0), ("http://10.0.0.2:8000", False, 3)],
    "amber": [("http://10.0.0.1:8000", True, 0), ("http://10.0.0.2:8000", True, 4)],
    "red": [("http://10.0.0.1:8000", False, 0)],
}


def card_rows(backends) -> list[str]:
    """The status card's rows, as the item's ToolTip text carries them, without their since-times."""
    def state(h, a):
        return "\u2715 {}: Offline" if not h else "\u25CF {}: Online" if a == 0 else f"\u25D0 {{}}: Busy ({a} active)"
    return [state(h, a).format(u.replace(":pw@", ":***@")) for u, h, a in backends]


def summary_of(backends) -> str:
    """The card's summary: every state counted, busy as online."""
    online = sum(1 for _, h, _ in backends if h)
    busy = sum(1 for _, h, a in backends if h and a)
    return (f"{online} of {len(backends)} online" + (f" ({busy} busy)" if busy else "")
            + (f" \u00b7 {len(backends) - online} offline" if online < len(backends) else ""))


SINCE = re.compile(r" since \d\d:\d\d")


def without_since(text: str) -> str:
    """A card text or menu row without the since-times that rows not online carry."""
    return SINCE.sub("", text)


def menu_rows(desktop: Desktop, running) -> list[tuple[str, bool]]:
    """The menu's labels (since-times left out) and enabled states, status item to "Quit Tray"."""
    return [(without_since(label), enabled) for _, label, enabled in menu_items(desktop, running)]


def document_view(url: str, state: str) -> tuple[str, tuple[str, str], str]:
    """(title, ToolTip title and text, status item) of a document."""
    backends = BACKENDS[state]
    healthy = sum(1 for _, h, _ in backends if h)
    counts = f"{healthy}/{len(backends)}"
    return f"Ostrel ({counts})", (f"Router: {url}", "\n".join([summary_of(backends), *card_rows(backends)])), \
        f"Status: {counts} online"


def test_icon_properties_and_menu_follow_each_poll(native, panel, tmp_path):
    desktop = panel
    hang = Reply(hang=True)
    with FakeRouter(hang) as router:
        url = f"http://127.0.0.1:{router.port}"
        with watch(native, desktop, url) as running:
            # Before the first result (the first request hangs): red, "Ostrel Status", no title,
            # and the menu answers while the request is under way.
            wait_until(lambda: registered(desktop, running), WAIT, "the item's registration")
            props = item_props(desktop, running)
            layout = menu_items(desktop, running)
            assert (props["Id"], props["Category"], props["Status"]) == ("ostrel-tray", "ApplicationStatus", "Active")
            assert shaped_pixmaps(props["IconPixmap"], RED)
            assert props["Menu"] == "/MenuBar" and bool(props["ItemIsMenu"])
            if running.err.texts() == []:  # still inside the first request (3 s), as on any but a crawling machine
                assert props["Title"] == "" and tooltip_of(props) == ("", [], "Ostrel Status", "")
                assert layout == []
            wait_until(lambda: shows_only(desktop, RED), WAIT, "the red start icon in the panel")
            desktop.save_png(tmp_path / "start.png")

            for state, colour in (("green", GREEN), ("amber", AMBER), ("red", RED)):
                router.set(Reply(body=status_body(BACKENDS[state])))
                title, tooltip, status_item = document_view(url, state)
                wait_until(lambda: item_props(desktop, running)["Title"] == title, WAIT, f"the {state} title")
                wait_until(lambda: shows_only(desktop, colour), WAIT, f"the {state} icon in the panel")
                desktop.save_png(tmp_path / f"{state}.png")
                props = item_props(desktop, running)
                icon, images, heading, text = tooltip_of(props)
                assert (icon, images, heading, without_since(text)) == ("", [], *tooltip)
                assert shaped_pixmaps(props["IconPixmap"], colour)
                # Below the status item, a greyed row per backend.
                assert menu_rows(desktop, running) == [(status_item, False),
                                                       *((row, False) for row in card_rows(BACKENDS[state])),
                                                       ("Quit Tray", True)]

            router.set(Reply(status=503, reason="Service Unavailable", body=b"down"))
            wait_until(lambda: item_props(desktop, running)["Title"] == "Ostrel (unreachable)", WAIT,
                       "the unreachable title")
            props = item_props(desktop, running)
            _, _, title, text = tooltip_of(props)
            assert title == f"Router: {url}"
            # Why, and what to do, above the failure text.
            assert text.startswith("Cannot get status\nThe router itself reports a fault (HTTP 503 Service Unavailable).\n"
                                   "The router is reachable but not well: look at the router's own log.\n"
                                   "HTTP 503 Service Unavailable from ")
            assert menu_items(desktop, running) == [(1, "Status: error", False), (2, "Quit Tray", True)]
            assert running.popen.poll() is None


@pytest.mark.parametrize("plain", [False, True], ids=["shape", "plain"])
def test_a_48_pixel_panel_shows_a_48_pixel_icon(native, tmp_path, plain):
    """The panel takes the 48-pixel image instead of a 16-pixel square (the picture is kept); with
    plain_icons the image is the colour's whole square."""
    desktop = Desktop(tmp_path, panel_size=48, icon_size=48).start()
    try:
        desktop.start_panel()
        with FakeRouter(Reply(body=status_body(BACKENDS["green"]))) as router:
            with watch(native, desktop, router.url, config_tail="plain_icons = true\n" if plain else "") as running:
                if plain:
                    wait_until(lambda: desktop.count_colour(GREEN) == 48 * 48, WAIT, "a 48 x 48 green square")
                else:
                    wait_until(lambda: 48 * 48 * 6 // 10 <= desktop.count_colour(GREEN) < 48 * 48, WAIT,
                               "a 48 x 48 green icon with its shape")
                x, y = desktop.find_colour(GREEN)
                shot = desktop.screenshot()
                row = lambda yy: shot[(yy * WIDTH + x) * 3:(yy * WIDTH + x + 48) * 3]  # noqa: E731
                # One square, not scattered: its first and last rows whole, and with the shape
                # some rows inside darker, not another colour.
                assert row(y) == row(y + 47) == bytes(GREEN) * 48
                inside = [row(y + i)[j:j + 3] for i in range(48) for j in range(0, 48 * 3, 3)]
                assert all(p == bytes(GREEN) or sum(p) < sum(GREEN) for p in inside)
                assert all(p == bytes(GREEN) for p in inside) == plain
                desktop.save_png(tmp_path / f"panel-48{'-plain' if plain else ''}.png")
                assert running.popen.poll() is None
    finally:
        desktop.stop()


def test_the_tooltip_holds_every_row_of_twelve_backends_and_no_times(native, panel, router):
    desktop = panel
    backends = [(f"http://{'svc:pw@' if i == 1 else ''}10.0.0.{11 + i}:8000", i % 3 != 2, 4 if i % 3 == 1 else 0)
                for i in range(12)]
    backends = [(u, h, a if h else 0) for u, h, a in backends]
    router.set(Reply(body=status_body(backends)))
    with watch(native, desktop, router.url) as running:
        wait_until(lambda: registered(desktop, running), WAIT, "the item's registration")
        wait_until(lambda: item_props(desktop, running)["Title"] == "Ostrel (8/12)", WAIT, "the first result")
        first = tooltip_of(item_props(desktop, running))
        assert first[:3] == ("", [], f"Router: {router.url}")
        assert without_since(first[3]) == "\n".join([summary_of(backends), *card_rows(backends)])
        assert "svc:pw@" not in first[3]
        # Polls later, with nothing changed: the same ToolTip (it carries no times).
        polls = len(router.requests)
        assert router.wait_for_requests(polls + 2, 30)
        assert tooltip_of(item_props(desktop, running)) == first
        assert running.popen.poll() is None


def forty_backends(offline: set[int]) -> list[tuple[str, bool, int]]:
    return [(f"http://10.0.1.{i}:8000", i not in offline, 0) for i in range(40)]


def test_forty_backends_show_every_problem_first_in_the_tooltip_and_the_menu(native, panel, router):
    """40 backends, 5 offline: 20 rows, the offline ones first, and what was left out right after the summary."""
    desktop = panel
    offline = {3, 11, 22, 30, 39}
    backends = forty_backends(offline)
    router.set(Reply(body=status_body(backends)))
    with watch(native, desktop, router.url) as running:
        wait_until(lambda: registered(desktop, running), WAIT, "the item's registration")
        wait_until(lambda: item_props(desktop, running)["Title"] == "Ostrel (35/40)", WAIT, "the first result")
        lines = tooltip_of(item_props(desktop, running))[3].split("\n")
        assert lines[:2] == ["35 of 40 online \u00b7 5 offline", "20 shown, problems first; 20 more online"]
        rows = lines[2:]
        assert len(rows) == 20
        first_online = [u for u, h, _ in backends if h][:15]
        assert [without_since(r) for r in rows] == card_rows(
            [b for b in backends if not b[1]] + [(u, True, 0) for u in first_online])
        assert all(SINCE.search(r) for r in rows[:5]) and not any(SINCE.search(r) for r in rows[5:])
        # The menu: the status item, the same twenty rows greyed, the rest in one row, then "Quit Tray".
        menu = menu_rows(desktop, running)
        assert menu == [("Status: 35/40 online", False), *((without_since(r), False) for r in rows),
                        ("\u2026 20 more online", False), ("Quit Tray", True)]
        assert running.popen.poll() is None


@pytest.mark.slow
def test_a_backend_going_offline_and_back_is_told_with_its_since_and_no_console_line(native, panel, router):
    """A notice each way (the second after the backend notices' minute), the row's since-time, the
    latest changes in a left click's status notice, and nothing on the console."""
    desktop = panel
    desktop.start_dunst()
    up = [("http://10.0.0.1:8000", True, 0), ("http://10.0.0.2:8000", True, 0), ("http://10.0.0.3:8000", True, 0)]
    down = [up[0], ("http://10.0.0.2:8000", False, 0), up[2]]
    router.set(Reply(body=status_body(up)))
    notify = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"
    with Monitor(desktop, "notify", notify) as monitor:
        with watch(native, desktop, router.url) as running:
            wait_until(lambda: registered(desktop, running), WAIT, "the item's registration")
            wait_until(lambda: item_props(desktop, running)["Title"] == "Ostrel (3/3)", WAIT, "the first result")
            router.set(Reply(body=status_body(down)))
            wait_until(lambda: "Backend offline" in monitor.text(), WAIT, "the offline notice")
            assert 'string "Backend offline"\n   string "http://10.0.0.2:8000 offline\n2 of 3 online \u00b7 1 offline"' \
                in monitor.text()
            text = tooltip_of(item_props(desktop, running))[3]
            since = re.search(r"\u2715 http://10\.0\.0\.2:8000: Offline since (\d\d:\d\d)", text)
            assert since, text
            router.set(Reply(body=status_body(up)))
            wait_until(lambda: "Backend back" in monitor.text(), 150, "the back notice")
            assert 'string "Backend back"\n   string "http://10.0.0.2:8000 back\n3 of 3 online"' in monitor.text()
            assert "since" not in tooltip_of(item_props(desktop, running))[3]
            # A left click on hosts that call Activate: the status with the latest changes, newest first.
            item = desktop.bus.get_object(item_name(running), "/StatusNotifierItem")
            item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
            wait_until(lambda: "Latest changes:" in monitor.text(), WAIT, "the status notice")
            changes = re.search(r"Latest changes:\n(\d\d:\d\d) http://10\.0\.0\.2:8000 back\n"
                                r"(\d\d:\d\d) http://10\.0\.0\.2:8000 offline\"", monitor.text())
            assert changes and changes[2] == since[1], monitor.text()
            assert running.popen.poll() is None
        # The console says only that it watches and that the router answers.
        assert "".join(running.err.texts()) == ""
        assert "".join(running.out.texts()) == (f"Watching Ostrel at {router.url}\n"
                                               f"Router [{router.url}] status OK\n")


class Monitor:
    """dbus-monitor on the test's bus, writing to a file (a pipe would hold its lines back)."""

    def __init__(self, desktop: Desktop, name: str, *rules: str):
        self.path = desktop.tmp / f"{name}.monitor"
        with open(self.path, "w") as out:
            self.p = subprocess.Popen(["dbus-monitor", "--address", desktop.address, *rules], stdout=out,
                                      stderr=subprocess.DEVNULL)

    def text(self) -> str:
        return self.path.read_text()

    def members(self) -> list[str]:
        """The members of the watched messages (the monitor's own NameAcquired and NameLost left out)."""
        return [m for m in re.findall(r"member=(\w+)$", self.text(), re.M) if m not in ("NameAcquired", "NameLost")]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.p.kill()
        self.p.wait(timeout=30)


def signals_of(monitor: Monitor) -> list[str]:
    return [m for m in monitor.members() if m in ("NewIcon", "NewTitle", "NewToolTip", "LayoutUpdated",
                                                  "ItemsPropertiesUpdated")]


@pytest.mark.slow
def test_an_unchanged_router_is_not_announced_again(native, panel, router):
    """20 s of the same document: no signal at all; then each change announces just what it changed."""
    desktop = panel
    one_healthy = [("http://10.0.0.1:8000", True, 0), ("http://10.0.0.2:8000", False, 0)]
    router.set(Reply(body=status_body(one_healthy)))
    url = f"http://127.0.0.1:{router.port}"
    with Monitor(desktop, "signals", "type='signal',interface='org.kde.StatusNotifierItem'",
                 "type='signal',interface='com.canonical.dbusmenu'") as monitor:
        with watch(native, desktop, url) as running:
            # The first result: a new image, title, tooltip and the first menu.
            wait_until(lambda: "LayoutUpdated" in signals_of(monitor), WAIT, "the first result's signals")
            first, start = len(router.requests), time.monotonic()
            before = signals_of(monitor)
            assert sorted(before) == ["LayoutUpdated", "NewIcon", "NewTitle", "NewToolTip"], before
            # 20 s and at least eight more polls of the same document are no news to any host.
            wait_until(lambda: len(router.requests) >= first + 8 and time.monotonic() - start >= 20, 300,
                       "20 s of polls")
            assert signals_of(monitor) == before
            assert menu_items(desktop, running)[0] == (1, "Status: 1/2 online", False)

            # Busy: a new colour, and the menu's label changes in place, no new layout.
            router.set(Reply(body=status_body([("http://10.0.0.1:8000", True, 2), ("http://10.0.0.2:8000", True, 0)])))
            wait_until(lambda: len(signals_of(monitor)) > len(before), WAIT, "the busy router's signals")
            wait_until(lambda: item_props(desktop, running)["Title"] == "Ostrel (2/2)", WAIT, "the new title")
            count = len(router.requests)
            assert router.wait_for_requests(count + 2, WAIT)  # two more polls of it: nothing more
            changed = signals_of(monitor)[len(before):]
            assert sorted(changed) == ["ItemsPropertiesUpdated", "NewIcon", "NewTitle", "NewToolTip"], changed
            assert menu_items(desktop, running)[0] == (1, "Status: 2/2 online", False)
            assert running.popen.poll() is None
        text = monitor.text()
        # Only the status item's label changed, sent with its enabled state.
        assert re.search(r'member=ItemsPropertiesUpdated\n\s+array \[\n\s+struct \{\n\s+int32 1\n', text), text
        revisions = re.findall(r"member=LayoutUpdated\n\s+uint32 (\d+)\n", text)
        assert len(revisions) == 1, revisions


def test_quit_tray_clicked_through_dbusmenu_ends_with_0(native, panel, router):
    desktop = panel
    router.set(Reply(body=status_body(BACKENDS["green"])))
    with watch(native, desktop, f"http://127.0.0.1:{router.port}") as running:
        wait_until(lambda: shows_only(desktop, GREEN), WAIT, "the green icon")
        menu = menu_of(desktop, running)
        # The greyed status item does nothing.
        menu.Event(1, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        time.sleep(0.5)
        assert running.popen.poll() is None
        quit_id = menu_items(desktop, running)[-1][0]
        menu.Event(quit_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        assert running.popen.wait(timeout=WAIT) == 0
        name = item_name(running)
        wait_until(lambda: not desktop.has_owner(name), WAIT, "the item to leave the bus")
        wait_until(lambda: desktop.count_colour(GREEN) == 0, WAIT, "the icon to leave the panel")
        assert "".join(running.err.wait_for(1, 1)) == ""
        assert "".join(running.out.texts()) == (f"Watching Ostrel at http://127.0.0.1:{router.port}\n"
                                               f"Router [http://127.0.0.1:{router.port}] status OK\n")


def test_quit_tray_chosen_in_the_panels_menu_ends_with_0(native, panel, router, tmp_path):
    """As a user does it: a click on the icon opens the panel's menu, built from the item's dbusmenu."""
    desktop = panel
    router.set(Reply(body=status_body(BACKENDS["green"])))
    with watch(native, desktop, f"http://127.0.0.1:{router.port}") as running:
        wait_until(lambda: shows_only(desktop, GREEN), WAIT, "the green icon")
        x, y = desktop.find_colour(GREEN)
        desktop.xdotool("mousemove", str(x + 8), str(y + 8), "click", "1")
        # The menu's first item is greyed, so the keyboard's first stop is "Quit Tray".
        wait_until(desktop.has_popup, WAIT, "the panel's menu")
        desktop.save_png(tmp_path / "menu.png")
        desktop.xdotool("key", "Down", "Return")
        assert running.popen.wait(timeout=WAIT) == 0
        wait_until(lambda: not desktop.has_owner(item_name(running)), WAIT, "the item to leave the bus")


def test_panel_killed_and_started_again_shows_the_icon_again(native, panel, router):
    desktop = panel
    router.set(Reply(body=status_body(BACKENDS["amber"])))
    with watch(native, desktop, f"http://127.0.0.1:{router.port}") as running:
        wait_until(lambda: shows_only(desktop, AMBER), WAIT, "the amber icon")
        desktop.kill_panel()
        wait_until(lambda: desktop.count_colour(AMBER) == 0, WAIT, "the panel to go")
        desktop.start_panel()
        wait_until(lambda: registered(desktop, running), WAIT, "the item registered with the new panel")
        wait_until(lambda: shows_only(desktop, AMBER), WAIT, "the amber icon in the new panel")
        assert running.popen.poll() is None
        assert running.err.texts() == []  # a host that comes and goes is no news


def test_started_before_any_panel_watches_then_shows_the_icon(native, desktop, router):
    router.set(Reply(body=status_body(BACKENDS["green"])))
    url = f"http://127.0.0.1:{router.port}"
    with watch(native, desktop, url) as running:
        assert running.err.wait_for(1, WAIT) == [NO_HOST]
        assert running.out.wait_for(2, WAIT) == [f"Watching Ostrel at {url}\n", f"Router [{url}] status OK\n"]
        router.wait_for_requests(3, WAIT)
        desktop.start_panel()
        wait_until(lambda: shows_only(desktop, GREEN), WAIT, "the icon once the panel runs")
        assert running.err.texts() == [NO_HOST]  # said once
        assert running.popen.poll() is None


def read_for(fd: int, seconds: float, until: str) -> str:
    text, end = b"", time.monotonic() + seconds
    while until.encode() not in text and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                text += os.read(fd, 4096)
            except OSError:
                break
    return text.decode()


@pytest.mark.parametrize("address", [None, "unix:path=/nonexistent/ostrel-no-bus"], ids=["unset", "unreachable"])
def test_without_a_session_bus_a_console_is_told_once(native, router, tmp_path, address):
    router.set(Reply(body=status_body(BACKENDS["green"])))
    url = f"http://127.0.0.1:{router.port}"
    native.write_config(f'router_url = "{url}"\n')
    env = dict(native.env)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("XDG_RUNTIME_DIR", None)
    if address:
        env["DBUS_SESSION_BUS_ADDRESS"] = address
    reason = "DBUS_SESSION_BUS_ADDRESS is not set" if address is None else "No such file or directory (os error 2)"
    notice = f"No desktop session bus ({reason}): watching on the console only, without a tray icon.\n"

    # Standard error on a terminal: the notice, once.
    leader, follower = pty.openpty()
    p = subprocess.Popen([str(native.exe)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=follower, cwd=tmp_path)
    os.close(follower)
    try:
        router.wait_for_requests(3, WAIT)
        seen = read_for(leader, 5, "\n\n")
        assert seen.replace("\r\n", "\n") == notice
        assert p.poll() is None
    finally:
        p.kill()
        p.wait(timeout=30)
        os.close(leader)

    # Into a pipe or a log: nothing, as before there was a desktop build.
    native.env.clear()
    native.env.update(env)
    with native.start([]) as running:
        router.wait_for_requests(6, WAIT)
    assert running.err.texts() == []


# libsystemd and the libraries it pulls in (compression, crypto, capabilities).
SD_BUS_LIBRARIES = ("libsystemd.so", "libgcrypt.so", "libgpg-error.so", "liblz4.so", "liblzma.so", "libzstd.so",
                    "libcap.so")


def mapped_libraries(pid: int) -> set[str]:
    """The file names of the shared libraries mapped into a running process."""
    names = set()
    for line in pathlib.Path(f"/proc/{pid}/maps").read_text().splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and ".so" in fields[5]:
            names.add(pathlib.Path(fields[5]).name)
    return names


@pytest.mark.parametrize("session", ["none", "unreachable", "desktop"])
def test_libsystemd_is_mapped_only_while_a_session_bus_is_served(request, native, router, session):
    """A daemon without a session bus maps none of it; one whose bus cannot be reached lets go of it."""
    router.set(Reply(body=status_body(BACKENDS["green"])))
    native.write_config(f'router_url = "http://127.0.0.1:{router.port}"\n')
    if session == "desktop":
        native.env.update(request.getfixturevalue("desktop").env(native.env))
    elif session == "unreachable":
        native.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/ostrel-no-bus"
    with native.start(["--daemon"]) as running:
        # The tray is made before the first request.
        assert router.wait_for_requests(2, WAIT)
        libraries = mapped_libraries(running.popen.pid)
        assert running.popen.poll() is None
    sd_bus = {name for name in libraries if name.startswith(SD_BUS_LIBRARIES)}
    if session == "desktop":
        assert any(name.startswith("libsystemd.so.0") for name in sd_bus), libraries
    else:
        assert sd_bus == set(), libraries


def test_notices_replace_each_other_in_dunst(native, desktop, tmp_path):
    """Two notices from one icon: dunst shows one, the later; without a daemon nothing fails."""
    probe = native.exe.parent / "tests" / "notify_probe"
    env = desktop.env(native.env)
    empty = subprocess.run([str(probe), "First", "one"], env=env, capture_output=True, text=True, timeout=WAIT)
    assert (empty.returncode, empty.stderr) == (0, NO_HOST)  # no daemon yet (and none started on demand here)

    desktop.start_dunst()
    with Monitor(desktop, "notify",
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") as monitor:
        run = subprocess.run([str(probe), "Router down", "one", "Router <back>", "<b>&</b> two_x"], env=env,
                             capture_output=True, text=True, timeout=WAIT)
        assert (run.returncode, run.stderr) == (0, NO_HOST)
        wait_until(lambda: monitor.members().count("Notify") >= 2, WAIT, "both Notify calls")
        assert desktop.dunstctl("count", "displayed").strip() == "1"
        text = monitor.text()
        # Each names the program and its own icon (the .deb's hicolor ostrel-tray).
        assert len(re.findall(r'string "ostrel-tray"\n\s+uint32 \d+\n\s+string "ostrel-tray"\n', text)) == 2
        # dunst reads markup in the body: there it is escaped, the title goes as it is.
        assert 'string "Router <back>"' in text and 'string "&lt;b&gt;&amp;&lt;/b&gt; two_x"' in text
        # The second replaces the first by the id dunst gave it.
        ids = re.findall(r'string "ostrel-tray"\n\s+uint32 (\d+)\n', text)
        assert len(ids) == 2 and ids[0] == "0" and ids[1] != "0", ids


def test_router_going_down_shows_a_notice_in_dunst(native, panel, router):
    desktop = panel
    desktop.start_dunst()
    router.set(Reply(body=status_body(BACKENDS["green"])))
    url = f"http://127.0.0.1:{router.port}"
    with Monitor(desktop, "notify",
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") as monitor:
        with watch(native, desktop, url) as running:
            wait_until(lambda: shows_only(desktop, GREEN), WAIT, "the green icon")
            assert desktop.dunstctl("count", "displayed").strip() == "0"  # the first result is no news
            router.set(Reply(status=503, reason="Service Unavailable", body=b"down"))
            wait_until(lambda: desktop.dunstctl("count", "displayed").strip() == "1", WAIT, "the notice in dunst")
            wait_until(lambda: shows_only(desktop, RED), WAIT, "the red icon")
            assert running.popen.poll() is None
        text = monitor.text()
        assert monitor.members() == ["Notify"]
        # The program's own icon (the .deb's hicolor ostrel-tray) names the sender.
        # A title that fits the cause: the router answers, and says it is not well.
        assert 'string "ostrel-tray"\n   uint32 0\n   string "ostrel-tray"\n   string "Ostrel router reports a fault"\n' in text
        # Why, what to do about it, then the failure's first part, without the body's excerpt.
        assert (f'string "The router itself reports a fault (HTTP 503 Service Unavailable).\n'
                f'The router is reachable but not well: look at the router\'s own log.\n'
                f'HTTP 503 Service Unavailable from {url}/router/status"\n') in text
        # Normal urgency, and the state's (red) image beside the text.
        assert re.search(r'string "urgency"\n\s+variant\s+byte 1\n', text), text
        assert 'string "image-data"' in text


NOTIFY_CALLS = "type='method_call',interface='org.freedesktop.Notifications'"
DOWN = Reply(status=503, reason="Service Unavailable", body=b"down")


def replaces_ids(monitor: Monitor) -> list[str]:
    """The replaces_id of every Notify call seen so far, in order."""
    return re.findall(r'member=Notify\n\s+string "ostrel-tray"\n\s+uint32 (\d+)\n', monitor.text())


def capabilities_unknown(monitor: Monitor) -> bool:
    """A GetCapabilities call was answered with ServiceUnknown."""
    text = monitor.text()
    asked = re.findall(r"serial=(\d+) path=\S+ interface=org.freedesktop.Notifications; member=GetCapabilities", text)
    failed = re.findall(r"error time=\S+ sender=\S+ -> destination=\S+ error_name=org.freedesktop.DBus.Error.ServiceUnknown"
                        r" reply_serial=(\d+)", text)
    return bool(set(asked) & set(failed))


def test_a_notice_after_ours_closed_is_a_new_one(native, desktop, router):
    """A notice replaces ours only while it is on show: once dunst closed it, the next goes with id 0."""
    desktop.start_dunst()
    router.set(Reply(body=status_body(BACKENDS["green"])))
    with Monitor(desktop, "notify", NOTIFY_CALLS, "type='signal',member='NotificationClosed'") as monitor:
        with watch(native, desktop, f"http://127.0.0.1:{router.port}") as running:
            assert running.out.wait_for(2, WAIT)[1].endswith("status OK\n")
            router.set(DOWN)
            wait_until(lambda: desktop.dunstctl("count", "displayed").strip() == "1", WAIT, "the down notice")
            desktop.dunstctl("close-all")
            wait_until(lambda: "member=NotificationClosed" in monitor.text(), WAIT, "NotificationClosed")
            router.set(Reply(body=status_body(BACKENDS["green"])))
            wait_until(lambda: len(replaces_ids(monitor)) == 2, WAIT, "the back notice")
            wait_until(lambda: desktop.dunstctl("count", "displayed").strip() == "1", WAIT, "the back notice shown")
            assert running.popen.poll() is None
    assert replaces_ids(monitor) == ["0", "0"], monitor.text()


def test_a_notice_dropped_without_a_daemon_is_told_once_one_comes(native, desktop, router):
    """No notification service when the router goes down: the notice counts for nothing, and the
    state, still down, is told as soon as a service appears."""
    router.set(Reply(body=status_body(BACKENDS["green"])))
    with Monitor(desktop, "notify", NOTIFY_CALLS, "type='error'") as monitor:
        with watch(native, desktop, f"http://127.0.0.1:{router.port}") as running:
            assert running.out.wait_for(2, WAIT)[1].endswith("status OK\n")
            router.set(DOWN)
            # The notice asked for a service and found none.
            wait_until(lambda: capabilities_unknown(monitor), WAIT, "GetCapabilities answered by the bus")
            assert "member=Notify\n" not in monitor.text()
            desktop.start_dunst()
            wait_until(lambda: desktop.dunstctl("count", "displayed").strip() == "1", WAIT, "the down notice")
            assert running.popen.poll() is None
    # One Notify, the down notice, as a new one.
    assert replaces_ids(monitor) == ["0"]
    assert "HTTP 503 Service Unavailable" in monitor.text().split("member=Notify\n")[1]


def test_scripts_run_on_a_desktop_session_shows_the_icon(native, panel, router, tmp_path):
    desktop = panel
    router.set(Reply(body=status_body(BACKENDS["amber"])))
    native.write_config(f'router_url = "http://127.0.0.1:{router.port}"\n')
    env = desktop.env(native.env)
    env["OSTREL_NATIVE_BIN"] = str(native.exe)
    p = subprocess.Popen([str(ROOT / "scripts" / "run")], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_until(lambda: shows_only(desktop, AMBER), 300, "the icon of scripts/run")
        assert p.poll() is None
    finally:
        os.killpg(p.pid, 9)
        p.wait(timeout=30)


def processes_of(exe: pathlib.Path) -> list[int]:
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.readlink(entry / "exe") == str(exe):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def test_the_session_manager_starts_it_from_the_autostart_entry(native, desktop, router, tmp_path):
    """The wizard's yes, a logout, a login: xfce4-session runs the entry and the icon is in its panel."""
    if shutil.which("xfce4-session") is None:
        if _require():
            raise RuntimeError("xfce4-session missing")
        pytest.skip("xfce4-session missing")
    router.set(Reply(body=status_body(BACKENDS["green"])))
    url = f"http://127.0.0.1:{router.port}"
    # Installed where a user might keep it, configured through the wizard as the
    # desktop's user, with the desktop's own folders.
    folder = tmp_path / "My Apps 'q' \"d\" $HOME 100% `id` \\back \u00dcn\u00efc\u00f6d\u00e9"
    folder.mkdir()
    exe = folder / "ostrel-tray"
    shutil.copy2(native.exe, exe)
    env = desktop.env(native.env)
    env["XDG_CONFIG_HOME"] = str(desktop.home / ".config")
    env.pop("XDG_STATE_HOME", None)
    p = subprocess.Popen([str(exe)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, cwd=tmp_path)
    p.stdin.write(f"{url}\ny\n".encode())
    p.stdin.close()
    out = read_for(p.stdout.fileno(), WAIT, "Watching Ostrel at")
    p.kill()
    p.wait(timeout=30)
    entry = desktop.home / ".config" / "autostart" / "ostrel-tray.desktop"
    assert f"Created autostart entry: {entry}\n" in out, out

    desktop.start_session()
    try:
        wait_until(lambda: shows_only(desktop, GREEN), WAIT, "the icon of the autostarted program")
        desktop.save_png(tmp_path / "session.png")
        (pid,) = processes_of(exe)
        assert pathlib.Path(f"/proc/{pid}/cmdline").read_bytes() == os.fsencode(exe) + b"\0--daemon\0"
        log = desktop.home / ".local" / "state" / "ostrel-tray" / "ostrel-tray.log"
        # Started beside the panel, it may find no tray host yet: that line may come first.
        expected = [f"Watching Ostrel at {url}", f"Router [{url}] status OK"]
        shown = lambda: [re.sub(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ", "", line)
                         for line in (log.read_text().splitlines() if log.exists() else [])]
        wait_until(lambda: all(line in shown() for line in expected), WAIT, "the log file's lines")
        assert [line for line in shown() if line != NO_HOST.rstrip("\n")] == expected
    finally:
        for pid in processes_of(exe):
            os.kill(pid, 9)


def _with_terminal_of(follower: int):
    """preexec_fn: a session of its own whose controlling terminal is the pty."""
    def become():
        import fcntl
        import termios
        os.setsid()
        fcntl.ioctl(follower, termios.TIOCSCTTY, 0)
    return become


def test_a_background_start_that_fails_says_why_in_a_notice(native, desktop):
    """A `--daemon` start without a terminal (the autostart's) shows its line in a notice; one in a terminal does not."""
    desktop.start_dunst()
    native.write_config("router_url = \"http://127.0.0.1:9\"\nnotifications = no\n")
    line = (f"Failed to parse config TOML: {native.shown_config_path}, line 2, column 17: "
            "expected true or false for notifications, found `no`\n")
    leader, follower = pty.openpty()
    try:
        with Monitor(desktop, "notify",
                     "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") as monitor:
            for own_terminal in (True, False):
                how = {"preexec_fn": _with_terminal_of(follower)} if own_terminal else {"start_new_session": True}
                p = subprocess.run(native.command(["--daemon"]), env=desktop.env(native.env), stdin=follower,
                                   capture_output=True, text=True, timeout=WAIT, cwd=native.tmp, **how)
                assert (p.returncode, p.stdout, p.stderr) == (101, "", line)
            wait_until(lambda: desktop.dunstctl("count", "displayed").strip() == "1", WAIT, "the notice in dunst")
            wait_until(lambda: monitor.members(), WAIT, "the Notify call")
            text = monitor.text()
            # One notice: the start in a terminal added none.
            assert monitor.members() == ["Notify"]
            assert f'string "Ostrel Tray stopped"\n   string "{line[:-1]}"\n' in text, text
    finally:
        os.close(follower)
        os.close(leader)
