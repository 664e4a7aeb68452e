"""scripts/demo: the program against the lively fake router, and everything gone afterwards."""

from __future__ import annotations

import os
import re
import signal
import socket
import subprocess
import time

import pytest

from conftest import ROOT, Lines, _require, _windows_binary

DEMO = str(ROOT / "scripts" / "demo")
WATCHING = re.compile(r"Watching Ostrel at (http://127\.0\.0\.1:(\d+))\n")
ICON_COLOURS = {(220, 60, 60), (255, 180, 0), (64, 180, 64)}


def demo_env(tmp_path, **extra) -> dict:
    env = dict(os.environ, TMPDIR=str(tmp_path / "tmp"), **extra)
    os.makedirs(env["TMPDIR"])
    return env


def port_is_closed(port: int) -> bool:
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def assert_cleaned_up(env: dict, port: int) -> None:
    assert port_is_closed(port)  # the router is gone
    assert os.listdir(env["TMPDIR"]) == []  # and the throw-away configuration


def test_demo_for_a_few_seconds_shows_ok_and_failed_lines(native, tmp_path):
    env = demo_env(tmp_path, OSTREL_NATIVE_BIN=str(native.exe))
    run = subprocess.run([DEMO, "--seconds", "10"], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    watching = WATCHING.match(run.stdout)
    assert watching, run.stdout
    url = watching[1]
    assert f"Router [{url}] status OK\n" in run.stdout
    failed = [line for line in run.stderr.splitlines() if line.startswith(f"Router [{url}] status FAILED: ")]
    assert failed, run.stderr
    assert_cleaned_up(env, int(watching[2]))


def test_ctrl_c_ends_the_router_and_the_program(native, tmp_path):
    env = demo_env(tmp_path, OSTREL_NATIVE_BIN=str(native.exe))
    # Its own process group, as a terminal's foreground job: Ctrl+C reaches all
    # of it. And Ctrl+C's default action, as a terminal's shell gives it: the
    # tests may run where SIGINT is ignored (a job started with "&" from a
    # script, as CI runners and nohup do), and a shell started with SIGINT
    # ignored can never trap it.
    p = subprocess.Popen(["/usr/bin/env", "--default-signal=INT", DEMO], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out = Lines(p.stdout)
        lines = out.wait_for(2, 20)
        watching = WATCHING.match(lines[0]) if lines else None
        assert watching and lines[1] == f"Router [{watching[1]}] status OK\n", lines
        os.killpg(p.pid, signal.SIGINT)
        assert p.wait(timeout=10) == 130
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    # Nothing of the group is left: no program, no router.
    time.sleep(0.2)
    with pytest.raises(ProcessLookupError):
        os.killpg(p.pid, 0)
    assert_cleaned_up(env, int(watching[2]))


def raw_rgb(png) -> bytes:
    return subprocess.run(["/usr/bin/convert", str(png), "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout


@pytest.mark.slow  # sets up a Wine prefix first
def test_wine_demo_takes_pictures_of_the_tray_icon(tmp_path):
    exe = _windows_binary()
    if not exe.exists():
        if _require():
            pytest.fail(f"{exe} missing")
        pytest.skip(f"{exe} not built")
    env = demo_env(tmp_path, OSTREL_WINDOWS_BIN=str(exe))
    shots = tmp_path / "shots"
    before = set((ROOT / "build").glob("demo-wine.*"))
    run = subprocess.run([DEMO, "--wine", "--seconds", "8", "--out", str(shots)],
                         env=env, capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    assert WATCHING.match(run.stdout), run.stdout
    pictures = sorted(shots.glob("tray-*.png"))
    assert pictures
    # The icon: one of the three colours over most of a 16 x 16 square, the state's shape on the rest.
    def icon_pixels(png) -> int:
        rgb = raw_rgb(png)
        pixels = (tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3))
        return sum(1 for px in pixels if px in ICON_COLOURS)
    assert any(icon_pixels(p) >= 16 * 16 * 6 // 10 for p in pictures)
    assert set((ROOT / "build").glob("demo-wine.*")) <= before  # the prefix is gone
    assert os.listdir(env["TMPDIR"]) == []
