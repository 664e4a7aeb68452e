"""The quiet time of notices as the running program keeps it, on a Linux desktop
session (a private session bus and dunst): a router that flaps gives one notice,
and the state it settles in is notified the moment the minute ends, not at
some poll after it."""

from __future__ import annotations

import re
import threading
import time

import pytest

from fake_router import Reply, status_body
from test_linux_desktop import WAIT, Monitor, desktop, watch  # noqa: F401 (desktop is a fixture)

UP = Reply(body=status_body([("http://b1", True, 0)]))
DOWN = Reply(status=503, reason="Service Unavailable", body=b"down")


class Flapping:
    """Down and up on alternate requests while `flapping` is set, then up for good."""

    def __init__(self):
        self.flapping = threading.Event()
        self.count = 0

    def __call__(self, req):
        if not self.flapping.is_set():
            return UP
        self.count += 1
        return DOWN if self.count % 2 else UP


def notices(monitor: Monitor) -> list[tuple[float, str]]:
    """(bus time, title) of every Notify call seen so far."""
    found = []
    for block in monitor.text().split("method call time=")[1:]:
        if "member=Notify" in block.splitlines()[0]:
            title = re.search(r'string "(Ostrel router \w+)"', block)
            found.append((float(block.split()[0]), title.group(1) if title else "?"))
    return found


@pytest.mark.slow  # waits out the minute of quiet
def test_a_flapping_router_gives_one_notice_then_the_settled_state_when_the_minute_ends(native, desktop, router):
    desktop.start_dunst()
    flapping = Flapping()
    router.set(flapping)
    with Monitor(desktop, "notify",
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") as monitor:
        with watch(native, desktop, f"http://127.0.0.1:{router.port}") as running:
            assert running.out.wait_for(2, WAIT)[1].endswith("status OK\n")
            flapping.flapping.set()
            end = time.monotonic() + 30
            while not notices(monitor):
                assert time.monotonic() < end, "no notice for the router going down"
                time.sleep(0.2)
            time.sleep(15)  # flaps on every poll meanwhile
            flapping.flapping.clear()  # up from now on: different from the last notice
            end = time.monotonic() + 60
            while len(notices(monitor)) < 2:
                assert time.monotonic() < end, notices(monitor)
                time.sleep(0.2)
            time.sleep(5)
            assert running.popen.poll() is None
        seen = notices(monitor)
    assert [title for _, title in seen] == ["Ostrel router down", "Ostrel router back"], seen
    # The loop wakes for the end of the quiet time; a poll-bound check would come up to a poll later.
    waited = seen[1][0] - seen[0][0]
    assert 60.0 <= waited <= 60.6, waited
