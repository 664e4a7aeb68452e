"""One watcher per user session: the newest start takes over, on both builds."""

from __future__ import annotations

import subprocess
import time

import pytest

from conftest import WINE
from fake_router import FakeRouter, Reply, status_body
from fake_tools import Staged

TOOK_OVER = "Another start of ostrel-tray took over; exiting.\n"
HEALTHY = Reply(body=status_body([("http://b1", True, 0)]))


def watching(url: str) -> str:
    return f"Watching Ostrel at {url}\n"


def started_watching(run, url: str, timeout: float = 30) -> float:
    """Waits for the run's "Watching" line; returns when it came."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with run.out._cond:
            for at, text in run.out.lines:
                if text.endswith(watching(url)):
                    return at
        time.sleep(0.05)
    raise AssertionError(f"no watching line: {run.out.texts()} {run.err.texts()}")


def ended_taken_over(run, timeout: float = 30) -> None:
    assert run.popen.wait(timeout=timeout) == 0
    assert run.out.wait_for(99, 5)[-1] == TOOK_OVER
    assert TOOK_OVER not in run.out.texts()[:-1]


@pytest.mark.parametrize("lock_in", ["config-folder", "runtime-folder"])
def test_a_second_start_takes_over_and_the_first_exits_0(program, tmp_path, lock_in):
    if lock_in == "runtime-folder":
        if program.kind != "native":
            pytest.skip("XDG_RUNTIME_DIR is the Linux build's")
        runtime = tmp_path / "session-runtime"
        runtime.mkdir(mode=0o700)
        program.env["XDG_RUNTIME_DIR"] = str(runtime)
        lock = runtime / "ostrel-tray.lock"
    else:
        lock = program.config_dir / "ostrel-tray.lock"
    with FakeRouter(HEALTHY) as first_router, FakeRouter(HEALTHY) as second_router:
        program.write_config(f'router_url = "{first_router.url}"\n')
        with program.start([]) as first:
            started_watching(first, first_router.url)
            assert first.out.wait_for(2, 20)[1] == f"Router [{first_router.url}] status OK\n"
            program.write_config(f'router_url = "{second_router.url}"\n')
            with program.start(["--daemon"]) as second:
                ended_taken_over(first)
                took_over_at = first.out.lines[-1][0]
                assert first.out.texts() == [watching(first_router.url), f"Router [{first_router.url}] status OK\n",
                                             TOOK_OVER]
                assert first.err.texts() == []
                # The old one has removed its icon and said so before the new one shows its own.
                assert started_watching(second, second_router.url) > took_over_at
                assert second.out.wait_for(2, 20) == [watching(second_router.url),
                                                      f"Router [{second_router.url}] status OK\n"]
                if program.kind == "native":
                    assert lock.exists()
                requests = len(first_router.requests)
                time.sleep(3)
                assert len(first_router.requests) == requests, "the first one polls no more"
                assert second.popen.poll() is None


def test_two_starts_at_once_leave_one_watcher(program, router):
    program.write_config(f'router_url = "{router.url}"\n')
    with program.start([]) as first:
        started_watching(first, router.url)
        runs = [program.start(["--daemon"]) for _ in range(2)]
        try:
            ended_taken_over(first)
            end = time.monotonic() + 40
            while sum(r.popen.poll() is None for r in runs) > 1:
                assert time.monotonic() < end, "two watchers stayed"
                time.sleep(0.2)
            time.sleep(4)  # long enough for a late take-over to show
            alive = [r for r in runs if r.popen.poll() is None]
            assert len(alive) == 1
            for r in runs:
                if r is not alive[0]:
                    ended_taken_over(r)
            started_watching(alive[0], router.url)
            assert TOOK_OVER not in alive[0].out.texts()
        finally:
            for r in runs:
                r.stop()


@pytest.mark.parametrize("args,stdin", [
    (["--help"], b""), (["--version"], b""), (["--uninstall"], b""), (["--start-service"], b""),
    (["--daemon", "--configure"], b""),
], ids=["help", "version", "uninstall", "start-service", "daemon-refusal"])
def test_commands_that_do_not_watch_never_end_the_watcher(program, router, tmp_path, args, stdin):
    tools = ("systemctl",) if program.kind == "native" else ("schtasks", "PowerShell")
    Staged(program, tmp_path, "ostrel-tray", "app", tools)  # fake task tools that answer 0
    program.write_config(f'router_url = "{router.url}"\n')
    with program.start([]) as watcher:
        started_watching(watcher, router.url)
        r = program.run(args, input=stdin)
        assert r.code in (0, 1), r.err
        time.sleep(2)
        assert watcher.popen.poll() is None
        assert TOOK_OVER not in watcher.out.texts()


def test_a_wizard_still_asking_leaves_the_watcher_then_takes_over(program, router):
    program.write_config(f'router_url = "{router.url}"\n')
    with program.start([]) as watcher:
        started_watching(watcher, router.url)
        with program.start(["--configure"]) as wizard:
            assert wizard.out.wait_for(1, 20) == ["--- Ostrel Tray Setup Wizard ---\n"]
            time.sleep(3)
            assert watcher.popen.poll() is None
            wizard.popen.stdin.write(f"{router.url}\nn\n".encode())
            wizard.popen.stdin.flush()
            ended_taken_over(watcher)
            started_watching(wizard, router.url)
            assert wizard.popen.poll() is None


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
