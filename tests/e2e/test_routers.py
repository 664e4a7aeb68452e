"""Several routers in one watch: each on its own cycle, with its own lines."""

from __future__ import annotations

import re

import dbus
import pytest

from conftest import Program, _require, _windows_binary
from desktop import ITEM, MENU, Desktop, missing_tools, wait_until
from fake_router import FakeRouter, Reply, status_body
from test_card_wine import click_icon, wait_card
from test_tray_wine import desktop as wine_desktop, wait_for_icon

__all__ = ["wine_desktop"]  # the Wine desktop of the tray tests, one for the module

FINE = Reply(body=status_body([("http://b1", True, 0), ("http://b2", True, 0)]))
ALL_OFFLINE = Reply(body=status_body([("http://c1", False, 0), ("http://c2", False, 4)]))


def config(first: str, *more: tuple[str, str]) -> str:
    tables = "".join(f'\n[[routers]]\nurl = "{url}"\nname = "{name}"\n' for url, name in more)
    return f'router_url = "{first}"\n' + tables


def test_three_routers_each_on_its_own_cycle(program):
    with FakeRouter(FINE) as fine, FakeRouter(ALL_OFFLINE) as offline, FakeRouter(Reply(hang=True)) as slow:
        program.write_config(config(fine.url, (offline.url, "offline"), (slow.url, "slow")))
        with program.start([]) as run:
            out = run.out.wait_for(5, 20)
            # The slow router's second request comes after its 3 s limit and
            # its own pause; the quick ones have not waited for it meanwhile.
            assert slow.wait_for_requests(2, 30)
            quick = len(fine.requests)
            err = run.err.wait_for(1, 10)
    assert out[:3] == [f"Watching Ostrel at {url}\n" for url in (fine.url, offline.url, slow.url)]
    assert sorted(out[3:5]) == sorted([f"Router [{fine.url}] status OK\n", f"Router [{offline.url}] status OK\n"])
    assert len(err) == 1 and err[0].startswith(f"Router [{slow.url}] status FAILED: ")
    assert quick >= 3, (quick, fine.request_times(), slow.request_times())


def test_a_table_that_cannot_be_used_is_told_and_left_out(program, router):
    router.set(FINE)
    program.write_config(config(router.url, (router.url, "again")))
    with program.start([]) as run:
        err = run.err.wait_for(1, 10)
        out = run.out.wait_for(2, 10)
    assert err == [f"Router left out: {program.shown_config_path}, line 4, column 7: "
                   f'`"{router.url}"` is watched already, as router_url; this router is left out\n']
    assert out == [f"Watching Ostrel at {router.url}\n", f"Router [{router.url}] status OK\n"]


# ---- The tray over several routers: the worst state, the counts of all, a card section each

SINCE = re.compile(r" since \d\d:\d\d")
TITLE = "Ostrel (2/4, 1 router unreachable)"


def three_routers():
    """The quick one fine and nameless, one with every backend offline, one that never answers."""
    return FakeRouter(FINE), FakeRouter(ALL_OFFLINE), FakeRouter(Reply(hang=True))


def card_sections(fine: str, offline: str) -> list[str]:
    """The card's lines down to the failed section's summary, since-times left out."""
    return ["2 of 4 online \u00b7 2 offline \u00b7 1 router unreachable",
            "", fine, "2 of 2 online", "\u25cf http://b1: Online", "\u25cf http://b2: Online",
            "", "offline", "0 of 2 online \u00b7 2 offline", "\u2715 http://c1: Offline", "\u2715 http://c2: Offline",
            "", "slow", "Cannot get status"]


def assert_sections(lines: list[str], fine, offline, slow, slow_error: str) -> None:
    head = card_sections(fine.url, offline.url)
    assert [SINCE.sub("", line) for line in lines[:len(head)]] == head, lines
    # Below the failed router's summary: why, what to do, then its failure text (wrapped on Linux).
    text = slow_error.removeprefix(f"Router [{slow.url}] status FAILED: ").removesuffix("\n")
    assert text != slow_error
    assert " ".join(lines[len(head):]).endswith(" ".join(text.split())), lines


@pytest.fixture
def linux_panel(tmp_path):
    if missing_tools():
        if _require():
            raise RuntimeError(f"desktop tools missing: {missing_tools()}")
        pytest.skip(f"desktop tools missing: {missing_tools()}")
    d = Desktop(tmp_path).start()
    d.start_panel()
    yield d
    d.stop()


def test_three_routers_on_a_linux_panel_red_icon_summed_title_and_a_card_section_each(native, linux_panel):
    desktop = linux_panel
    fine, offline, slow = three_routers()
    with fine, offline, slow:
        native.write_config(config(fine.url, (offline.url, "offline"), (slow.url, "slow")) + "notifications = false\n")
        native.env.update(desktop.env(native.env))
        with native.start([]) as run:
            name = f"org.kde.StatusNotifierItem-{run.popen.pid}-1"
            item = lambda: desktop.bus.get_object(name, "/StatusNotifierItem").GetAll(  # noqa: E731
                ITEM, dbus_interface="org.freedesktop.DBus.Properties")
            wait_until(lambda: _props_or_none(item) and item()["Title"] == TITLE, 90, "the title of all three")
            props = item()
            error = run.err.wait_for(1, 10)[0]
            _, _, tip_title, tip_text = props["ToolTip"]
            assert str(tip_title) == "3 routers"
            assert_sections(str(tip_text).split("\n"), fine, offline, slow, error)
            assert str(props["Status"]) == "Active"
            # Red: the worst of green, red and red, whatever the first router says.
            pixmaps = props["IconPixmap"]
            body = bytes([255, 220, 60, 60])
            first = bytes(pixmaps[0][2])
            assert sum(1 for i in range(0, len(first), 4) if first[i:i + 4] == body) >= len(first) // 4 * 6 // 10
            menu = dbus.Interface(desktop.bus.get_object(name, "/MenuBar"), MENU)
            _, (_, _, children) = menu.GetLayout(0, -1, [])
            labels = [str(p["label"]) for _, p, _ in children]
            assert labels == ["Status: 2/4 online, 1 router unreachable", f"\u25cf {fine.url}: 2/2 online",
                              "\u2715 offline: 0/2 online", "\u2715 slow: unreachable", "Quit Tray"]


def _props_or_none(item):
    try:
        return item()
    except dbus.exceptions.DBusException:
        return None


def test_three_routers_under_wine_red_icon_and_a_card_section_each(wine_desktop, tmp_path):
    desktop = wine_desktop
    program = Program("wine", _windows_binary(), tmp_path, desktop.env)
    fine, offline, slow = three_routers()
    with fine, offline, slow:
        program.write_config(config(fine.url, (offline.url, "offline"), (slow.url, "slow")) + "notifications = false\n")
        with program.start([]) as run:
            error = run.err.wait_for(1, 30)[0]
            icon = wait_for_icon(desktop, "red", "routers-0-icon")
            click_icon(desktop, icon)
            card = wait_card(desktop, True)
            assert card["lines"][0] == "3 routers"
            assert_sections(card["lines"][1:], fine, offline, slow, error)
            # Still red with the card open, after more polls of the quick routers.
            assert fine.wait_for_requests(len(fine.requests) + 2, 30)
            assert wait_for_icon(desktop, "red", "routers-1-icon") == icon


def test_of_several_routers_a_notice_names_its_router(native, linux_panel):
    from test_linux_desktop import Monitor  # the desktop tests' dbus-monitor
    desktop = linux_panel
    desktop.start_dunst()
    up = [("http://s1", True, 0), ("http://s2", True, 0)]
    with FakeRouter(FINE) as fine, FakeRouter(Reply(body=status_body(up))) as staging:
        native.write_config(config(fine.url, (staging.url, "staging")))
        native.env.update(desktop.env(native.env))
        notify = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"
        with Monitor(desktop, "notify", notify) as monitor, native.start([]) as run:
            assert staging.wait_for_requests(2, 30)
            staging.set(Reply(body=status_body([up[0], ("http://s2", False, 0)])))
            wait_until(lambda: "Backend offline" in monitor.text(), 90, "the offline notice")
            assert ('string "Backend offline"\n   string "staging\nhttp://s2 offline\n1 of 2 online \u00b7 1 offline"'
                    in monitor.text()), monitor.text()
            assert run.popen.poll() is None
