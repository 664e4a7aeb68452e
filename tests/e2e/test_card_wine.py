"""The status card under Wine's virtual desktop: opened by a single left click
on the icon, read back through its window (card_probe.exe prints what it
drew), looked at in screenshots, closed by Esc, by a click elsewhere and by
another click. Pictures are kept under build/e2e-artifacts/tray-wine/;
card-3-picture.png there is the README's docs/images/status-card.png.
"""

from __future__ import annotations

import re
import signal
import subprocess
import time

import pytest

from conftest import WINE, Program, _windows_binary
from fake_router import FakeRouter, Reply, status_body
from test_tray_wine import (AMBER, GREEN, HEIGHT, QUIET_CONFIG, RED, WIDTH, Desktop, desktop, wait_for_icon)

__all__ = ["desktop"]  # the module's Wine desktop, shared with the tray tests' fixture

PROBE = _windows_binary().parent / "tests" / "card_probe.exe"
MARKS = {"green": GREEN, "amber": AMBER, "red": RED}


def backends(count: int) -> list[tuple[str, bool, int]]:
    """Online, busy and offline in turn; the second carries credentials, the third an &."""
    rows = []
    for i in range(count):
        host = f"10.0.0.{11 + i}:8000"
        url = {1: f"http://svc:pw@{host}", 2: f"http://{host}/a&b"}.get(i, f"http://{host}")
        rows.append((url, i % 3 != 2, 3 if i % 3 == 1 else 0))
    return rows


def shown_url(url: str) -> str:
    return url.replace("svc:pw@", "svc:***@")


def expected_rows(rows, preferred) -> list[str]:
    """The rows as the card's window text holds them, without their since-times."""
    marks = {"green": "\u25CF", "amber": "\u25D0", "red": "\u2715"}
    lines = []
    for url, healthy, active in rows:
        state = "Offline" if not healthy else ("Online" if active == 0 else f"Busy ({active} active)")
        mark = "red" if not healthy else ("green" if active == 0 else "amber")
        lines.append(f"{marks[mark]} {shown_url(url)}{' [Preferred]' if url == preferred else ''}: {state}")
    return lines


SINCE = re.compile(r" since \d\d:\d\d$")


def without_since(lines: list[str]) -> list[str]:
    return [SINCE.sub("", line) for line in lines]


def summary_of(rows) -> str:
    online = sum(1 for _, h, _ in rows if h)
    busy = sum(1 for _, h, a in rows if h and a)
    return (f"{online} of {len(rows)} online" + (f" ({busy} busy)" if busy else "")
            + (f" \u00b7 {len(rows) - online} offline" if online < len(rows) else ""))


def probe(desktop: Desktop, *hover: str) -> dict | None:
    """The card window as another program reads it, or None when there is none yet; `hover`
    ("hover-open" or "hover-close", x, y) first sends what Windows 10 and 11 send for a hover."""
    done = subprocess.run([WINE, str(PROBE), *hover], env=desktop.env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60)
    if done.returncode == 1:
        return None
    assert done.returncode == 0, done
    lines = done.stdout.decode().replace("\r\n", "\n").rstrip("\n").split("\n")
    return {"open": lines[0] == "open", "rect": tuple(map(int, lines[1].split())),
            "work": tuple(map(int, lines[2].split())), "lines": lines[3:]}


def wait_card(desktop: Desktop, open_: bool, timeout: float = 10) -> dict | None:
    end = time.monotonic() + timeout
    while True:
        card = probe(desktop)
        if (card is not None and card["open"]) == open_:
            return card
        assert time.monotonic() < end, f"the card did not {'open' if open_ else 'close'}: {card}"
        time.sleep(0.3)


def click_icon(desktop: Desktop, icon) -> None:
    cx, cy = (icon[0] + icon[2]) // 2, (icon[1] + icon[3]) // 2
    # Leave the icon after the click, so the shell's tooltip stays out of the picture.
    desktop.xdotool("mousemove", str(cx), str(cy), "click", "1", "mousemove", "200", "150")


def open_card_and_shoot(desktop: Desktop, icon, name: str):
    """A click on the icon, the card as it then reads, and a screenshot once it has been drawn."""
    click_icon(desktop, icon)
    card = wait_card(desktop, True)
    time.sleep(0.5)  # let it finish drawing before the screenshot that is looked at
    return card, desktop.screenshot(name)


def mark_rows(shot, rect) -> list[str]:
    """The coloured marks down the card's left edge, top to bottom, by colour name."""
    left, top, right, bottom = rect
    found = []
    previous = False
    for y in range(top, bottom):
        names = {n for n, c in MARKS.items() for x in range(left, min(right, left + 60)) if shot.pixel(x, y) == c}
        if names and not previous:
            found.append(sorted(names)[0])
        previous = bool(names)
    return found


@pytest.fixture
def tray_program(desktop, tmp_path):
    return Program("wine", _windows_binary(), tmp_path, desktop.env)


@pytest.mark.parametrize("count", [3, 12])
def test_a_left_click_opens_the_card_with_a_row_for_every_backend(desktop, tray_program, count):
    rows = backends(count)
    preferred = rows[0][0]
    with FakeRouter(Reply(body=status_body(rows, preferred=preferred))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            icon = wait_for_icon(desktop, "amber", f"card-{count}-0-icon")
            assert probe(desktop) is None  # nothing made before it is asked for
            card, shot = open_card_and_shoot(desktop, icon, f"card-{count}-1-open")
            lines = card["lines"]
            assert lines[0] == f"Router: {router.url}"
            assert lines[1] == summary_of(rows)
            # The footer's times are drawn but left out of the window's text, which a screen reader reads.
            assert without_since(lines[2:]) == expected_rows(rows, preferred)
            # Rows not online say since when.
            assert [bool(SINCE.search(line)) for line in lines[2:]] == [not h or a > 0 for _, h, a in rows]
            # Drawn: one mark per row, in the row's colour, top to bottom.
            colours = ["red" if not h else ("green" if a == 0 else "amber") for _, h, a in rows]
            assert mark_rows(shot, card["rect"]) == colours, shot.path
            # Beside the icon, above the taskbar, whole inside the work area.
            left, top, right, bottom = card["rect"]
            wl, wt, wr, wb = card["work"]
            assert wl <= left and wt <= top and right <= wr and bottom <= wb
            assert bottom <= icon[1] and left <= icon[0] and icon[2] <= right
            # The README's picture: the card and the taskbar's corner with the icon.
            x0, y0 = max(0, left - 16), max(0, top - 16)
            subprocess.run(["convert", str(shot.path), "-crop", f"{WIDTH - x0}x{HEIGHT - y0}+{x0}+{y0}", "+repage",
                            str(shot.path.with_name(f"card-{count}-picture.png"))], check=True, timeout=30)
            # Redrawn after each poll while open.
            rows[0] = (rows[0][0], False, 0)
            router.set(Reply(body=status_body(rows, preferred=preferred)))
            end = time.monotonic() + 15
            # The change shows below the rows too, "14:02 http://10.0.0.11:8000 offline".
            changes = [latest_changes_heading(), f"http://10.0.0.11:8000 offline"]
            while without_since((card := probe(desktop))["lines"][2:2 + count]) != expected_rows(rows, preferred):
                assert time.monotonic() < end, card
                time.sleep(0.3)
            assert card["open"]
            assert card["lines"][1] == summary_of(rows)
            assert card["lines"][2 + count] == changes[0]
            assert re.fullmatch(r"\d\d:\d\d " + re.escape(changes[1]), card["lines"][3 + count]), card
            desktop.screenshot(f"card-{count}-2-after-a-poll")
            assert run.popen.poll() is None


def test_a_router_without_backends_gives_a_card_that_says_so(desktop, tray_program):
    with FakeRouter(Reply(body=status_body([]))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]):
            icon = wait_for_icon(desktop, "red", "card-0-0-icon")
            card, shot = open_card_and_shoot(desktop, icon, "card-0-1-open")
            assert card["lines"][:2] == [f"Router: {router.url}", "The router lists no backends"]
            assert len(card["lines"]) == 2
            assert mark_rows(shot, card["rect"]) == []


def test_esc_a_click_elsewhere_and_another_click_close_the_card_and_a_double_click_opens_none(desktop, tray_program):
    rows = backends(3)
    with FakeRouter(Reply(body=status_body(rows))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            icon = wait_for_icon(desktop, "amber", "card-close-0-icon")

            click_icon(desktop, icon)
            wait_card(desktop, True)
            desktop.xdotool("key", "Escape")
            wait_card(desktop, False)

            click_icon(desktop, icon)
            wait_card(desktop, True)
            desktop.xdotool("mousemove", "150", "150", "click", "1")
            wait_card(desktop, False)
            desktop.screenshot("card-close-1-after-click-elsewhere")

            click_icon(desktop, icon)
            wait_card(desktop, True)
            time.sleep(0.5)
            click_icon(desktop, icon)
            wait_card(desktop, False)
            time.sleep(1.5)  # well past the double-click time: it stays closed
            assert not probe(desktop)["open"]

            cx, cy = (icon[0] + icon[2]) // 2, (icon[1] + icon[3]) // 2
            desktop.xdotool("mousemove", str(cx), str(cy), "click", "--repeat", "2", "--delay", "80", "1",
                            "mousemove", "200", "150")
            time.sleep(1.5)
            assert not probe(desktop)["open"]
            assert run.popen.poll() is None
        assert run.err.texts() == []


def test_a_hover_as_windows_reports_it_opens_no_card(desktop, tray_program):
    """The hover shows the shell's tooltip (NIF_SHOWTIP); NIN_POPUPOPEN, which Windows 11 misfires, opens nothing."""
    with FakeRouter(Reply(body=status_body(backends(3)))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            icon = wait_for_icon(desktop, "amber", "card-hover-0-icon")
            at = (str((icon[0] + icon[2]) // 2), str((icon[1] + icon[3]) // 2))
            assert probe(desktop, "hover-open", *at) is None  # no card window was ever made
            click_icon(desktop, icon)
            wait_card(desktop, True)
            assert probe(desktop, "hover-close", *at)["open"]
            assert run.popen.poll() is None


def test_enter_on_the_icon_opens_the_card_for_the_keyboard_and_esc_closes_it(desktop, tray_program):
    """Win+B, then Enter: the shell sends NIN_KEYSELECT (twice; Wine's shell never does, so a tool does)."""
    keys = _windows_binary().parent / "tests" / "icon_keys.exe"
    with FakeRouter(Reply(body=status_body(backends(3)))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]) as run:
            wait_for_icon(desktop, "amber", "card-keys-0-icon")
            sent = subprocess.run([WINE, str(keys), "keyselect", "keyselect"], env=desktop.env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            assert sent.returncode == 0
            card = wait_card(desktop, True)  # at once: no double-click time to wait for
            assert card["lines"][1] == summary_of(backends(3))
            time.sleep(1)
            assert probe(desktop)["open"], "the second NIN_KEYSELECT of the same press closed it"
            desktop.xdotool("key", "Escape")  # the card has the keyboard
            wait_card(desktop, False)
            assert run.popen.poll() is None
        assert run.err.texts() == []


def test_the_card_at_144_dpi_is_scaled_and_its_text_fits(desktop, tray_program):
    rows = backends(12)
    with FakeRouter(Reply(body=status_body(rows, preferred=rows[0][0]))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        sizes = {}
        for dpi in (96, 144):
            desktop.wine(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                          str(dpi), "/f"])
            try:
                with tray_program.start([]) as run:
                    icon = wait_for_icon(desktop, "amber", f"card-dpi-{dpi}-0-icon")
                    card, shot = open_card_and_shoot(desktop, icon, f"card-dpi-{dpi}-1-open")
                    assert len(card["lines"]) == 2 + 12
                    left, top, right, bottom = card["rect"]
                    sizes[dpi] = (right - left, bottom - top)
                    # Text fits: the margin inside the border holds background only.
                    background = shot.pixel(left + 3, top + 3)
                    for y in range(top + 3, bottom - 3):
                        for x in (right - 6, right - 5, right - 4):
                            assert shot.pixel(x, y) == background, (shot.path, x, y)
                    assert mark_rows(shot, card["rect"]) != []
                    run.popen.send_signal(signal.SIGINT)
                    assert run.popen.wait(timeout=20) == 0
            finally:
                desktop.wine(["reg", "delete", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/f"])
        width_ratio = sizes[144][0] / sizes[96][0]
        height_ratio = sizes[144][1] / sizes[96][1]
        assert 1.3 < width_ratio < 1.7 and 1.3 < height_ratio < 1.7, sizes


def latest_changes_heading() -> str:
    return "Latest changes:"


def test_forty_backends_show_the_rows_that_fit_problems_first(desktop, tray_program):
    rows = backends(40)
    with FakeRouter(Reply(body=status_body(rows))) as router:
        tray_program.write_config(QUIET_CONFIG.format(url=router.url))
        with tray_program.start([]):
            icon = wait_for_icon(desktop, "amber", "card-40-0-icon")
            card, shot = open_card_and_shoot(desktop, icon, "card-40-1-open")
            left, top, right, bottom = card["rect"]
            wl, wt, wr, wb = card["work"]
            assert wl <= left and wt <= top and right <= wr and bottom <= wb
            lines = card["lines"]
            shown = lines[3:]
            assert 5 < len(shown) < 40
            # Offline rows first, then busy, then online, each in the router's order.
            ordered = ([r for r in rows if not r[1]] + [r for r in rows if r[1] and r[2]]
                       + [r for r in rows if r[1] and not r[2]])
            assert without_since(shown) == expected_rows(ordered, None)[:len(shown)]
            # What was left out, right after the summary.
            left = {"offline": 0, "busy": 0, "online": 0}
            for _, h, a in ordered[len(shown):]:
                left["offline" if not h else "busy" if a else "online"] += 1
            assert lines[1] == summary_of(rows)
            assert lines[2] == f"{len(shown)} shown, problems first; " + ", ".join(
                f"{n} more {state}" for state, n in left.items() if n)
            marks = mark_rows(shot, card["rect"])
            assert marks == ["red" if not h else "amber" if a else "green" for _, h, a in ordered[:len(shown)]], \
                shot.path


def test_a_failed_poll_shows_its_whole_text_wrapped_in_dark_colours(desktop, tray_program):
    body = ("<html>upstream & proxy said no: " + "word " * 30).encode()
    desktop.wine(["reg", "add", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize", "/v",
                  "AppsUseLightTheme", "/t", "REG_DWORD", "/d", "0", "/f"])
    try:
        with FakeRouter(Reply(status=502, reason="Bad Gateway", body=body, content_type="text/html")) as router:
            tray_program.write_config(QUIET_CONFIG.format(url=router.url))
            with tray_program.start([]) as run:
                icon = wait_for_icon(desktop, "red", "card-failed-0-icon")
                error = run.err.wait_for(1, 15)[0]
                card, shot = open_card_and_shoot(desktop, icon, "card-failed-1-open")
                text = error.removeprefix(f"Router [{router.url}] status FAILED: ").removesuffix("\n")
                assert text.startswith("HTTP 502 Bad Gateway from ") and len(text) > 140
                assert card["lines"][1] == "Cannot get status"
                # Why, and what to do, above the failure text.
                assert card["lines"][2:4] == ["The router itself reports a fault (HTTP 502 Bad Gateway).",
                                              "The router is reachable but not well: look at the router's own log."]
                assert "\n".join(card["lines"][4:]) == text  # whole, nothing cut
                left, top, right, bottom = card["rect"]
                assert right - left < 700 and bottom - top > 100  # wrapped onto several lines
                assert max(shot.pixel(left + 4, top + 4)) < 80  # dark background
    finally:
        desktop.wine(["reg", "delete", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize", "/v",
                      "AppsUseLightTheme", "/f"])
