"""Notice timing as the running program keeps it, on a Linux desktop session
(a private session bus and dunst): a change is told once it holds for two
polls, "back" at once, and a second "down" within the minute the moment the
minute ends, not at some poll after it."""

from __future__ import annotations

import re
import time

import pytest

from fake_router import Reply, status_body
from test_linux_desktop import WAIT, Monitor, desktop, watch  # noqa: F401 (desktop is a fixture)

UP = Reply(body=status_body([("http://b1", True, 0)]))
DOWN = Reply(status=503, reason="Service Unavailable", body=b"down")


def notices(monitor: Monitor) -> list[tuple[float, str]]:
    """(bus time, title) of every Notify call seen so far."""
    found = []
    for block in monitor.text().split("method call time=")[1:]:
        if "member=Notify" in block.splitlines()[0]:
            title = re.search(r'string "(Ostrel router [\w ]+)"', block)
            found.append((float(block.split()[0]), title.group(1) if title else "?"))
    return found


def wait_for_notices(monitor: Monitor, count: int, timeout: float) -> list[tuple[float, str]]:
    end = time.monotonic() + timeout
    while len(notices(monitor)) < count:
        assert time.monotonic() < end, notices(monitor)
        time.sleep(0.2)
    return notices(monitor)


@pytest.mark.slow  # waits out the minute
def test_down_back_and_a_second_down_told_when_the_minute_ends(native, desktop, router):
    desktop.start_dunst()
    router.set(UP)
    with Monitor(desktop, "notify",
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") as monitor:
        with watch(native, desktop, f"http://127.0.0.1:{router.port}") as running:
            assert running.out.wait_for(2, WAIT)[1].endswith("status OK\n")
            router.set(DOWN)
            wait_for_notices(monitor, 1, 30)
            router.set(UP)
            wait_for_notices(monitor, 2, 30)
            router.set(DOWN)  # down again within the minute: held back until it ends
            seen = wait_for_notices(monitor, 3, 90)
            assert running.popen.poll() is None
    assert [title for _, title in seen] == ["Ostrel router reports a fault", "Ostrel router back",
                                            "Ostrel router reports a fault"], seen
    # "Back" comes as soon as it holds, a poll or two after the router is up.
    assert seen[1][0] - seen[0][0] < 20, seen
    # The loop wakes for the end of the minute; a poll-bound check would come up to a poll later.
    # The first Notify leaves a GetCapabilities round trip after the moment the
    # minute counts from, so the gap on the bus can be a little short of 60 s.
    waited = seen[2][0] - seen[0][0]
    assert 59.9 <= waited <= 60.6, waited
