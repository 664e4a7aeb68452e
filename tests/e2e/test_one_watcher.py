"""One watcher per user session, in the background where there is one, on both builds.

A start beside a running watcher hands its configuration over (the running
one reads the file again) and ends with 0; only a background start beside a
console watcher takes its place. A background watcher is started here as a
service starts it: `--daemon`, no input, in a session of its own (no terminal).
The Windows logon start, in a console of its own, is in test_logon_console_wine.py.
"""

from __future__ import annotations

import subprocess
import time

import pytest

from conftest import WINE, Running
from fake_router import FakeRouter, Reply, status_body
from fake_tools import Staged

TOOK_OVER = "Another start of ostrel-tray took over; exiting.\n"
ENDED = "Ended by ostrel-tray --uninstall; exiting.\n"
WATCHER_ENDED = "The running ostrel-tray has ended.\n"
HEALTHY = Reply(body=status_body([("http://b1", True, 0)]))


def watching(url: str) -> str:
    return f"Watching Ostrel at {url}\n"


def read_again(url: str) -> str:
    return f"Configuration read again: watching {url}\n"


def handed_over(url: str, log: str | None = None) -> str:
    """The line of a start that hands over; a background watcher's log is named."""
    return f"ostrel-tray is already running; it now watches {url}.\n" + (f"Its log: {log}\n" if log else "")


def log_of(program, kind: str) -> str | None:
    return program.log_path if kind == "background" else None


def ok_line(url: str) -> str:
    return f"Router [{url}] status OK\n"


def wait_for_line(run, line: str, timeout: float = 30) -> float:
    """Waits for a line on the run's standard output; returns when it came."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with run.out._cond:
            for at, text in run.out.lines:
                if text == line:
                    return at
        time.sleep(0.05)
    raise AssertionError(f"no {line!r}: {run.out.texts()} {run.err.texts()}")


def start_background(program, args=("--daemon",)) -> Running:
    return Running(subprocess.Popen(program.command(list(args)), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=program.env, cwd=program.tmp, start_new_session=True))


def start_watcher(program, kind: str) -> Running:
    if kind == "background":
        if program.kind != "native":
            pytest.skip("the Windows logon start runs in a console of its own: test_logon_console_wine.py")
        return start_background(program)
    return program.start([])


def moves_to(watcher, old: FakeRouter, new: FakeRouter) -> None:
    """The watcher polls `new` from now on, and `old` no more."""
    wait_for_line(watcher, read_again(new.url))
    wait_for_line(watcher, ok_line(new.url))
    before = len(old.requests)
    assert new.wait_for_requests(len(new.requests) + 2, 20)
    assert len(old.requests) == before, "the old address is still polled"


@pytest.mark.parametrize("kind", ["console", "background"])
def test_a_second_start_hands_its_address_to_the_running_watcher(program, kind):
    with FakeRouter(HEALTHY) as first, FakeRouter(HEALTHY) as second:
        program.write_config(f'router_url = "{first.url}"\n')
        with start_watcher(program, kind) as watcher:
            wait_for_line(watcher, ok_line(first.url))
            program.write_config(f'router_url = "{second.url}"\n')
            r = program.run([])
            assert (r.code, r.out, r.err) == (0, handed_over(second.url, log_of(program, kind)), "")
            moves_to(watcher, first, second)
            assert watcher.out.texts() == [watching(first.url), ok_line(first.url), read_again(second.url),
                                           ok_line(second.url)]
            assert watcher.err.texts() == [] and watcher.popen.poll() is None


def test_a_request_under_way_to_the_old_address_is_dropped(program):
    with FakeRouter(Reply(hang=True)) as first, FakeRouter(HEALTHY) as second:
        program.write_config(f'router_url = "{first.url}"\n')
        with program.start([]) as watcher:
            assert first.wait_for_requests(1, 30)  # and never answered
            program.write_config(f'router_url = "{second.url}"\n')
            r = program.run([])
            assert (r.code, r.out) == (0, handed_over(second.url))
            wait_for_line(watcher, ok_line(second.url))
            # Its time-out never came to be logged: the first line is the new address's.
            assert watcher.out.texts() == [watching(first.url), read_again(second.url), ok_line(second.url)]
            assert watcher.err.texts() == []


@pytest.mark.parametrize("kind", ["console", "background"])
def test_the_wizard_hands_its_new_address_to_the_running_watcher(program, kind):
    with FakeRouter(HEALTHY) as first, FakeRouter(HEALTHY) as second:
        program.write_config(f'router_url = "{first.url}"\n')
        with start_watcher(program, kind) as watcher:
            wait_for_line(watcher, ok_line(first.url))
            with program.start(["--configure"]) as wizard:
                # Still asking: the watcher goes on.
                assert wizard.out.wait_for(1, 20) == ["--- Ostrel Tray Setup Wizard ---\n"]
                wizard.popen.stdin.write(f"{second.url}\nn\n".encode())
                wizard.popen.stdin.flush()
                assert wizard.popen.wait(timeout=30) == 0
                # After the second question, on its line.
                assert "".join(wizard.out.wait_for(99, 5)).endswith("[y/N]: " + handed_over(second.url, log_of(program, kind)))
                assert wizard.err.texts() == []
            moves_to(watcher, first, second)
            assert watcher.popen.poll() is None


def test_a_background_start_takes_a_console_watchers_place_and_keeps_it(native):
    program = native
    with FakeRouter(HEALTHY) as first, FakeRouter(HEALTHY) as second:
        program.write_config(f'router_url = "{first.url}"\n')
        with program.start([]) as console:
            wait_for_line(console, ok_line(first.url))
            program.write_config(f'router_url = "{second.url}"\n')
            # Two at the same moment: one takes the place, the other hands over to it.
            runs = [start_background(program) for _ in range(2)]
            try:
                assert console.popen.wait(timeout=30) == 0
                assert console.out.wait_for(99, 5)[-1] == TOOK_OVER
                took_over_at = console.out.lines[-1][0]
                end = time.monotonic() + 30
                while sum(r.popen.poll() is None for r in runs) != 1:
                    assert time.monotonic() < end, "not exactly one watcher"
                    time.sleep(0.1)
                [alive] = [r for r in runs if r.popen.poll() is None]
                [other] = [r for r in runs if r is not alive]
                assert other.popen.returncode == 0
                assert "".join(other.out.wait_for(99, 5)) == handed_over(second.url, program.log_path)
                # The old one had removed its icon and said so before the new one showed its own.
                assert wait_for_line(alive, watching(second.url)) > took_over_at
                wait_for_line(alive, ok_line(second.url))
                # A later start by hand leaves it in the background.
                r = program.run([])
                assert (r.code, r.out) == (0, handed_over(second.url, program.log_path))
                wait_for_line(alive, read_again(second.url))
                assert alive.popen.poll() is None and TOOK_OVER not in alive.out.texts()
            finally:
                for r in runs:
                    r.stop()


def test_a_file_that_cannot_be_read_again_keeps_the_address(native, tmp_path):
    program = native
    with FakeRouter(HEALTHY) as router:
        program.write_config(f'router_url = "{router.url}"\n')
        with program.start([]) as watcher:
            wait_for_line(watcher, ok_line(router.url))
            program.write_config('router_url = 5\n')
            # The knock a start leaves in the lock file when it hands over.
            with open(program.config_dir / "ostrel-tray.lock", "ab") as lock:
                lock.write(b"reload\n")
            assert watcher.err.wait_for(1, 20) == [
                f"Configuration not read again: Failed to parse config TOML: {program.shown_config_path}, line 1, "
                'column 14: expected a quoted text for router_url, such as router_url = "http://192.168.1.50:4000", '
                f"found `5`; still watching {router.url}\n"]
            count = len(router.requests)
            assert router.wait_for_requests(count + 2, 20)
            assert watcher.popen.poll() is None


def test_uninstall_ends_the_running_watcher(program, router, tmp_path):
    tools = ("systemctl",) if program.kind == "native" else ("schtasks", "PowerShell")
    Staged(program, tmp_path, "ostrel-tray", "app", tools)  # fake task tools that answer 0
    program.write_config(f'router_url = "{router.url}"\n')
    with program.start([]) as watcher:
        wait_for_line(watcher, ok_line(router.url))
        r = program.run(["--uninstall"])
        assert r.code == 0 and r.out.endswith(WATCHER_ENDED), (r.out, r.err)
        # Gone by the time --uninstall returns.
        assert watcher.popen.wait(timeout=1) == 0
        assert watcher.out.wait_for(99, 5)[-1] == ENDED
    # With nobody watching it says nothing about a watcher.
    r = program.run(["--uninstall"])
    assert r.code == 0 and WATCHER_ENDED not in r.out


@pytest.mark.parametrize("args,stdin", [
    (["--help"], b""), (["--version"], b""), (["--start-service"], b""), (["--daemon", "--configure"], b""),
    (["--configure"], b"\n"),
], ids=["help", "version", "start-service", "daemon-refusal", "wizard-abandoned"])
def test_commands_that_do_not_watch_leave_the_watcher_alone(program, router, tmp_path, args, stdin):
    tools = ("systemctl",) if program.kind == "native" else ("schtasks", "PowerShell")
    Staged(program, tmp_path, "ostrel-tray", "app", tools)  # fake task tools that answer 0
    program.write_config(f'router_url = "{router.url}"\n')
    with program.start([]) as watcher:
        wait_for_line(watcher, ok_line(router.url))
        r = program.run(args, input=stdin)
        assert r.code in (0, 1), r.err
        assert "it now watches" not in r.out  # nothing handed over
        count = len(router.requests)
        assert router.wait_for_requests(count + 2, 20)
        assert watcher.popen.poll() is None
        assert watcher.out.texts() == [watching(router.url), ok_line(router.url)]


def test_a_watcher_of_other_rights_is_named_and_left_running(program):
    """Another user's watcher in this session (runas) has objects that deny us: we say so and leave it."""
    if program.kind != "wine":
        pytest.skip("the Linux claim is a lock file of the user's own")
    tool = program.exe.parent / "tests" / "hold_claim.exe"
    holder = subprocess.Popen([WINE, str(tool)], env=program.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        assert holder.stdout.readline() == b"held\r\n"
        with FakeRouter(HEALTHY) as router:
            program.write_config(f'router_url = "{router.url}"\n')
            r = program.run([])
        assert (r.code, r.out) == (101, "")
        assert r.err == ("Failed to take over from the running ostrel-tray: another ostrel-tray runs with other "
                         "rights; end it from its menu\n")
        assert holder.poll() is None
    finally:
        holder.stdin.close()
        assert holder.wait(timeout=30) == 0
