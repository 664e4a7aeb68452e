"""The tray as a user sees it: the exe under Wine on a virtual desktop with a
taskbar, on an Xvfb display of its own. Screenshots are checked pixel by
pixel and kept under build/e2e-artifacts/tray-wine/.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass

import pytest

from conftest import ROOT, WINE, Program, _require, _windows_binary, end_wine_session, start_wine_session
from fake_router import FakeRouter, Reply, status_body

WIDTH, HEIGHT = 800, 600
# Parallel workers (pytest -n) that get tests of this file each have a desktop,
# a prefix and pictures of their own.
WORKER = os.environ.get("PYTEST_XDIST_WORKER", "")
ARTIFACTS = ROOT / "build" / "e2e-artifacts" / ("tray-wine" + (f"-{WORKER}" if WORKER else ""))

RED = (220, 60, 60)
AMBER = (255, 180, 0)
GREEN = (64, 180, 64)
COLOURS = {"red": RED, "amber": AMBER, "green": GREEN}
MENU_GREYED_TEXT = (166, 166, 166)  # Wine's colour for a disabled menu item
MENU_TEXT = (0, 0, 0)

# The tests of the icon and its menu keep notices out of their pictures.
QUIET_CONFIG = 'router_url = "{url}"\nnotifications = false\n'

# The notification area: the right end of the taskbar along the bottom edge.
TRAY_AREA = (WIDTH - 200, HEIGHT - 30, WIDTH, HEIGHT)


@dataclass
class Shot:
    path: pathlib.Path
    rgb: bytes

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * WIDTH + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def find(self, colour, box) -> list[tuple[int, int]]:
        x0, y0, x1, y1 = box
        return [(x, y) for y in range(y0, y1) for x in range(x0, x1) if self.pixel(x, y) == colour]


class Desktop:
    """Xvfb, a Wine prefix whose programs all open on the virtual desktop
    "shell" (which has a taskbar), and one wineserver for the session."""

    def __init__(self, base: pathlib.Path):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()
        # One prefix per worker, made anew (a run that was killed may have
        # left one) and removed at the end.
        prefix = self.prefix = ROOT / "build" / ("wine-tray-e2e" + (f"-{WORKER}" if WORKER else ""))
        shutil.rmtree(prefix, ignore_errors=True)
        self.env = dict(os.environ)
        self.env.pop("XDG_CONFIG_HOME", None)
        # LC_ALL: Wine names files through the locale's character set.
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        DISPLAY=self.display, LC_ALL="C.UTF-8")
        start_wine_session(prefix, self.env)
        self.wine(["reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "shell", "/f"])
        self.wine(["reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "shell", "/d", f"{WIDTH}x{HEIGHT}", "/f"])
        # Something else on the desktop keeps it (and its taskbar) up after
        # the program ends, so the icon's leaving can be seen.
        self.wine(["start", "/min", "notepad"])
        users = prefix / "drive_c" / "users"
        user = next(p.name for p in users.iterdir() if p.name != "Public")
        self.env["OSTREL_ROAMING"] = str(users / user / "AppData" / "Roaming")
        self.env["OSTREL_ROAMING_SHOWN"] = f"C:\\users\\{user}\\AppData\\Roaming"
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        end = time.monotonic() + 60
        while self.screenshot("desktop").pixel(WIDTH - 5, HEIGHT - 5) == (0, 0, 0):
            assert time.monotonic() < end, "the virtual desktop did not come up"
            time.sleep(0.5)

    def wine(self, args: list[str]) -> None:
        subprocess.run([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)

    def screenshot(self, name: str) -> Shot:
        path = ARTIFACTS / f"{name}.png"
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)], check=True, timeout=30)
        rgb = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], check=True, capture_output=True,
                             timeout=30).stdout
        assert len(rgb) == WIDTH * HEIGHT * 3
        return Shot(path, rgb)

    def xdotool(self, *args: str) -> None:
        subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display}, check=True, timeout=30)

    def close(self) -> None:
        end_wine_session(self.env)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)
        shutil.rmtree(self.prefix, ignore_errors=True)


@pytest.fixture(scope="module")
def desktop(tmp_path_factory):
    missing = [t for t in ("Xvfb", "xdotool", "import", "convert") if shutil.which(t) is None]
    exe = _windows_binary()
    if missing or not exe.exists() or not os.path.exists(WINE):
        if _require():
            pytest.fail(f"needed for the tray test: {missing or exe}")
        pytest.skip(f"needed for the tray test: {missing or exe}")
    d = Desktop(tmp_path_factory.mktemp("tray"))
    yield d
    d.close()


@pytest.fixture
def tray_program(desktop, tmp_path):
    return Program("wine", _windows_binary(), tmp_path, desktop.env)


def icon_square(shot: Shot, colour, plain: bool = False) -> tuple[int, int, int, int] | None:
    """The 16 x 16 icon of `colour` in the notification area, as (x0, y0, x1, y1): the
    colour fills most of it and the state's dark shape the rest; a plain icon is the
    colour's whole square."""
    pixels = shot.find(colour, TRAY_AREA)
    if len(pixels) > 256 or (len(pixels) == 256) != plain or len(pixels) < 256 * 6 // 10:
        return None
    xs = [x for x, _ in pixels]
    ys = [y for _, y in pixels]
    box = (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
    if (box[2] - box[0], box[3] - box[1]) != (16, 16):
        return None
    # What is not the colour is the shape's ink, darker than any of the colours.
    inside = [shot.pixel(x, y) for y in range(box[1], box[3]) for x in range(box[0], box[2])]
    return box if all(p == colour or sum(p) < sum(colour) for p in inside) else None


def wait_for_icon(desktop: Desktop, colour_name: str, name: str, timeout: float = 20, plain: bool = False):
    """Screenshots until the icon shows the colour alone; returns its square."""
    end = time.monotonic() + timeout
    while True:
        shot = desktop.screenshot(name)
        box = icon_square(shot, COLOURS[colour_name], plain)
        others = [c for n, c in COLOURS.items() if n != colour_name and shot.find(c, TRAY_AREA)]
        if box and not others:
            return box
        assert time.monotonic() < end, f"no {colour_name} icon, see {shot.path}"
        time.sleep(0.5)


def menu_box(shot: Shot, icon) -> tuple[int, int, int, int] | None:
    """Where the open menu's texts are: greyed status item and black "Quit Tray" above the icon."""
    x0, y0, _, _ = icon
    # Wide and tall enough for the backends' rows below the status item.
    area = (max(0, x0 - 450), max(0, y0 - 420), WIDTH, y0)
    greyed = shot.find(MENU_GREYED_TEXT, area)
    black = shot.find(MENU_TEXT, area)
    if len(greyed) < 50 or len(black) < 20:
        return None
    xs = [x for x, _ in black]
    ys = [y for _, y in black]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def open_menu(desktop: Desktop, icon, name: str, timeout: float = 5):
    cx, cy = (icon[0] + icon[2]) // 2, (icon[1] + icon[3]) // 2
    # Right click, then leave the icon so that its tooltip does not cover the menu.
    desktop.xdotool("mousemove", str(cx), str(cy), "click", "3", "mousemove", "300", "300")
    end = time.monotonic() + timeout
    while True:
        time.sleep(0.3)
        shot = desktop.screenshot(name)
        box = menu_box(shot, icon)
        if box:
            return box
        assert time.monotonic() < end, f"the menu did not open, see {shot.path}"


def settle(router: FakeRouter, more: int, timeout: float = 20) -> None:
    assert router.wait_for_requests(len(router.requests) + more, timeout)


def test_icon_colour_follows_each_state(desktop, tray_program):
    with FakeRouter(Reply(status=500, reason="Internal Server Error", body=b"down", content_type="text/plain")) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            assert run.out.wait_for(1, 30) == [f"Watching Ostrel at {router.url}\n"]
            assert run.err.wait_for(1, 15)[0].startswith(f"Router [{router.url}] status FAILED: ")
            wait_for_icon(desktop, "red", "1-failed-red")

            router.set(Reply(body=status_body([("http://b1", True, 0), ("http://b2", True, 3)])))
            settle(router, 2)
            wait_for_icon(desktop, "amber", "2-busy-amber")
            assert run.out.texts()[1:] == [f"Router [{router.url}] status OK\n"]

            router.set(Reply(body=status_body([("http://b1", True, 0), ("http://b2", False, 9)])))
            settle(router, 2)
            wait_for_icon(desktop, "green", "3-healthy-green")

            router.set(Reply(body=status_body([("http://b1", False, 0)])))
            settle(router, 2)
            wait_for_icon(desktop, "red", "4-all-offline-red")
            assert run.popen.poll() is None
        assert len(run.err.texts()) == 1


def test_plain_icons_gives_the_whole_square_of_each_colour(desktop, tray_program):
    with FakeRouter(Reply(status=500, reason="Internal Server Error", body=b"down", content_type="text/plain")) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url) + "plain_icons = true\n")
        with tray_program.start([]) as run:
            assert run.out.wait_for(1, 30) == [f"Watching Ostrel at {router.url}\n"]
            wait_for_icon(desktop, "red", "1p-plain-red", plain=True)
            router.set(Reply(body=status_body([("http://b1", True, 0)])))
            settle(router, 2)
            wait_for_icon(desktop, "green", "3p-plain-green", plain=True)


def test_menu_opens_during_a_request_and_quit_tray_ends_with_0(desktop, tray_program):
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            assert run.out.wait_for(2, 30)[1] == f"Router [{router.url}] status OK\n"
            icon = wait_for_icon(desktop, "green", "5-green-before-menu")

            # A request that takes its full 3 seconds: the menu still opens at once.
            router.set(Reply(hang=True))
            assert router.wait_for_requests(len(router.requests) + 1, 10)
            started = time.monotonic()
            open_menu(desktop, icon, "6-menu-during-request")
            assert time.monotonic() - started < 2.5
            desktop.xdotool("click", "1")  # a click elsewhere closes it
            time.sleep(1)
            assert menu_box(desktop.screenshot("7-menu-closed"), icon) is None

            # The loop went on: the hung request failed, the next ones succeed.
            router.set(Reply(body=status_body([("http://b1", True, 0)])))
            assert run.err.wait_for(1, 10)[0].startswith(f"Router [{router.url}] status FAILED: ")
            assert run.out.wait_for(3, 15)[2] == f"Router [{router.url}] status OK\n"
            wait_for_icon(desktop, "green", "8-green-again")

            quit_text = open_menu(desktop, icon, "9-menu-before-quit")
            desktop.xdotool("mousemove", str((quit_text[0] + quit_text[2]) // 2), str((quit_text[1] + quit_text[3]) // 2),
                            "click", "1")
            assert run.popen.wait(timeout=20) == 0
        shot = desktop.screenshot("10-after-quit")
        assert all(not shot.find(c, TRAY_AREA) for c in COLOURS.values()), f"icon still shown, see {shot.path}"
        assert shot.pixel(WIDTH - 5, HEIGHT - 5) != (0, 0, 0)  # the taskbar itself is still there
        assert run.out.texts() == [f"Watching Ostrel at {router.url}\n", f"Router [{router.url}] status OK\n",
                                   f"Router [{router.url}] status OK\n"]


def test_ctrl_c_removes_the_icon_and_ends_with_0(desktop, tray_program):
    with FakeRouter(Reply(body=status_body([("http://b1", True, 2)]))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            wait_for_icon(desktop, "amber", "11-amber-before-ctrl-c")
            # Wine hands SIGINT to the program as CTRL_C_EVENT: the loop unwinds
            # from its wait instead of hanging or failing.
            run.popen.send_signal(signal.SIGINT)
            assert run.popen.wait(timeout=20) == 0
        assert run.err.texts() == []
        shot = desktop.screenshot("12-after-ctrl-c")
        assert all(not shot.find(c, TRAY_AREA) for c in COLOURS.values()), f"icon still shown, see {shot.path}"


# Where Wine draws a notice: a white balloon above the right end of the taskbar.
BALLOON_AREA = (WIDTH - 400, HEIGHT - 150, WIDTH, HEIGHT - 22)
BALLOON = (255, 255, 255)


def balloon_shown(shot: Shot) -> bool:
    return len(shot.find(BALLOON, BALLOON_AREA)) > 2000


def watch_until_down(desktop, tray_program, notifications: str, name: str):
    """Starts green, then the router fails: yields the screenshots of the following seconds."""
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as router:
        tray_program.write_config(f'router_url = "{router.url}"\n' + notifications)
        with tray_program.start([]) as run:
            wait_for_icon(desktop, "green", f"{name}-1-green")
            assert not balloon_shown(desktop.screenshot(f"{name}-1-green")), "no notice for the first result"
            router.set(Reply(status=500, reason="Internal Server Error", body=b"down", content_type="text/plain"))
            wait_for_icon(desktop, "red", f"{name}-2-red")
            # Wine shows a balloon about two seconds after it is asked for.
            shots = []
            for i in range(8):
                shots.append(desktop.screenshot(f"{name}-3-after-{i}"))
                if balloon_shown(shots[-1]):
                    break
                time.sleep(1)
            # A clean end takes the icon, and with it any balloon, away.
            run.popen.send_signal(signal.SIGINT)
            assert run.popen.wait(timeout=20) == 0
        assert run.err.texts()[0].startswith(f"Router [{router.url}] status FAILED: HTTP 500")
    return shots


def test_router_going_down_shows_a_balloon_above_the_icon(desktop, tray_program):
    shots = watch_until_down(desktop, tray_program, "", "30-notice")
    assert balloon_shown(shots[-1]), f"no balloon, see {shots[-1].path}"
    # Wine's balloon draws no NIIF_USER image (it shows no icon at all then);
    # the flags the shell is handed are checked in the unit tests.
    end = time.monotonic() + 10
    while balloon_shown(desktop.screenshot("30-notice-4-gone")):
        assert time.monotonic() < end, "the balloon stayed after the icon left"
        time.sleep(0.5)


def test_a_backend_going_offline_shows_a_balloon_and_no_console_line(desktop, tray_program):
    """The router answers and stays green; one of its backends goes offline: a balloon, no console line."""
    both = [("http://b1", True, 0), ("http://b2", True, 0)]
    with FakeRouter(Reply(body=status_body(both))) as router:
        tray_program.write_config(f'router_url = "{router.url}"\n')
        with tray_program.start([]) as run:
            wait_for_icon(desktop, "green", "32-backend-1-green")
            assert not balloon_shown(desktop.screenshot("32-backend-1-green")), "no notice for the first result"
            router.set(Reply(body=status_body([both[0], ("http://b2", False, 0)])))
            settle(router, 2)
            shots = []
            for i in range(10):
                shots.append(desktop.screenshot(f"32-backend-2-after-{i}"))
                if balloon_shown(shots[-1]):
                    break
                time.sleep(1)
            assert balloon_shown(shots[-1]), f"no balloon, see {shots[-1].path}"
            wait_for_icon(desktop, "green", "32-backend-3-still-green")
            run.popen.send_signal(signal.SIGINT)
            assert run.popen.wait(timeout=20) == 0
        assert run.err.texts() == []
        assert run.out.texts()[:2] == [f"Watching Ostrel at {router.url}\n", f"Router [{router.url}] status OK\n"]


def test_notifications_false_shows_no_balloon_and_the_icon_still_turns_red(desktop, tray_program):
    shots = watch_until_down(desktop, tray_program, "notifications = false\n", "31-no-notice")
    assert len(shots) == 8
    assert not any(balloon_shown(s) for s in shots), f"a balloon, see {[s.path for s in shots if balloon_shown(s)]}"


def test_logoff_removes_the_icon_and_ends_with_0(desktop, tray_program):
    """WM_QUERYENDSESSION is answered yes; WM_ENDSESSION takes the icon away and ends the program with 0."""
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            wait_for_icon(desktop, "green", "20-green-before-logoff")
            tool = _windows_binary().parent / "tests" / "end_session.exe"
            sent = subprocess.run([WINE, str(tool)], env=desktop.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
            assert (sent.returncode, sent.stdout) == (0, b"query 1\r\nended\r\n")  # text mode
            assert run.popen.wait(timeout=20) == 0
        assert run.err.texts() == []
        shot = desktop.screenshot("21-after-logoff")
        assert all(not shot.find(c, TRAY_AREA) for c in COLOURS.values()), f"icon still shown, see {shot.path}"


def test_a_background_start_takes_over_leaving_one_process_and_one_icon(desktop, tray_program):
    """`--daemon` without a console (as from a pipe here) takes a console watcher's place."""
    took_over = "Another start of ostrel-tray took over; exiting.\n"
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as green, \
            FakeRouter(Reply(body=status_body([("http://b1", True, 2)]))) as amber:
        tray_program.write_config(QUIET_CONFIG.format(url=green.url))
        with tray_program.start([]) as first:
            wait_for_icon(desktop, "green", "40-first-green")
            tray_program.write_config(QUIET_CONFIG.format(url=amber.url))
            with tray_program.start(["--daemon"]) as second:
                assert first.popen.wait(timeout=30) == 0
                assert first.out.wait_for(3, 5)[-1] == took_over
                # wait_for_icon asks for exactly one 16 x 16 square: a second icon would fail it.
                wait_for_icon(desktop, "amber", "41-second-amber-alone")
                assert second.popen.poll() is None

                # Two more at the same moment: one of the three stays.
                others = [tray_program.start(["--daemon"]) for _ in range(2)]
                try:
                    runs = [second, *others]
                    end = time.monotonic() + 40
                    while sum(r.popen.poll() is None for r in runs) != 1:
                        assert time.monotonic() < end, "not exactly one watcher"
                        time.sleep(0.2)
                    time.sleep(3)
                    alive = [r for r in runs if r.popen.poll() is None]
                    assert len(alive) == 1
                    assert all(r.popen.returncode == 0 for r in runs if r is not alive[0])
                    wait_for_icon(desktop, "amber", "42-after-two-at-once-one-icon")
                finally:
                    for r in others:
                        r.stop()


def log_file_opened_by_notepad(desktop: Desktop) -> pathlib.Path:
    """The program's log file, with a line in it, and .log files opened by Notepad."""
    roaming = pathlib.Path(desktop.env["OSTREL_ROAMING"])
    log = roaming.parent / "Local" / "ostrel-tray" / "ostrel-tray.log"
    log.parent.mkdir(parents=True, exist_ok=True)
    log.write_text("2026-01-01 00:00:00 Watching Ostrel at http://example\n")
    # Windows opens .log files with Notepad out of the box; this prefix knows no such type.
    desktop.wine(["reg", "add", r"HKCR\.log", "/ve", "/d", "txtfile", "/f"])
    desktop.wine(["reg", "add", r"HKCR\txtfile\shell\open\command", "/ve", "/d", 'notepad.exe "%1"', "/f"])
    return log


def test_a_double_click_on_the_icon_opens_the_log_file(desktop, tray_program):
    log = log_file_opened_by_notepad(desktop)
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            icon = wait_for_icon(desktop, "green", "50-before-double-click")
            cx, cy = (icon[0] + icon[2]) // 2, (icon[1] + icon[3]) // 2
            desktop.xdotool("mousemove", str(cx), str(cy), "click", "--repeat", "2", "--delay", "80", "1",
                            "mousemove", "300", "300")
            end = time.monotonic() + 15
            while not (openers := processes_of(desktop, "ostrel-tray.log")):
                assert time.monotonic() < end, "nothing opened the log file"
                time.sleep(0.3)
            try:
                assert openers[0][1].endswith("notepad.exe C:\\users\\" + log.parents[3].name +
                                              "\\AppData\\Local\\ostrel-tray\\ostrel-tray.log"), openers
                time.sleep(1)
                desktop.screenshot("51-log-open-in-notepad")
                assert run.popen.poll() is None
            finally:
                for pid, _ in openers:
                    os.kill(pid, signal.SIGKILL)


def test_enter_on_the_icon_opens_the_card_and_a_double_click_the_log_file_once(desktop, tray_program):
    """Windows reports one press of Enter as two NIN_KEYSELECTs; Wine's shell sends none, so a tool does."""
    log = log_file_opened_by_notepad(desktop)
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]):
            wait_for_icon(desktop, "green", "55-before-enter")
            # Enter (two notifications), then a double click: each is handled,
            # and what it opens started, before the next is sent.
            tool = _windows_binary().parent / "tests" / "icon_keys.exe"
            keys = subprocess.run([WINE, str(tool)], env=desktop.env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120)
            openers = []
            try:
                assert keys.returncode == 0
                end = time.monotonic() + 15
                while not (openers := processes_of(desktop, "ostrel-tray.log")):
                    assert time.monotonic() < end, "the double click did not open the log"
                    time.sleep(0.3)
                time.sleep(1.5)
                openers = processes_of(desktop, "ostrel-tray.log")
                assert len(openers) == 1, openers  # by the double click; Enter opened the card
                card = subprocess.run([WINE, str(tool.with_name("card_probe.exe"))], env=desktop.env,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                assert card.returncode == 0, "Enter on the icon made no card"
            finally:
                for pid, _ in openers:
                    os.kill(pid, signal.SIGKILL)


def processes_of(desktop: Desktop, text: str) -> list[tuple[int, str]]:
    """Processes of this desktop's Wine prefix whose command line holds `text`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            args = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if text in args and f"WINEPREFIX={desktop.env['WINEPREFIX']}".encode() in environ:
            found.append((int(entry.name), args))
    return found
