"""The icon the exe hands the notification area at a display of 96, 144 and
192 DPI under Wine: the shell's small-icon size for that DPI (16, 24, 32),
drawn at that size, not a 16 x 16 image left for the shell to blow up; and
the tooltip that goes with it, with NIF_SHOWTIP in every request.

A Wine taskbar stretches whatever it gets to its own size, so a picture cannot
tell; tests/tools/shell_probe stands in for the notification area instead and
prints the size of every icon it is handed. Each DPI has a prefix of its own
(LogPixels is read when Wine starts) and an Xvfb display of its own.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import time

import pytest

from conftest import ROOT, WINE, Lines, Program, _require, _windows_binary
from fake_router import FakeRouter, Reply, status_body

WORKER = os.environ.get("PYTEST_XDIST_WORKER", "")
PROBE = _windows_binary().parent / "tests" / "shell_probe.exe"


class DpiPrefix:
    def __init__(self, dpi: int):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = ":" + f.readline().strip()
        self.prefix = ROOT / "build" / (f"wine-dpi-{dpi}" + (f"-{WORKER}" if WORKER else ""))
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.env = dict(os.environ)
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        DISPLAY=display)
        self.server = subprocess.Popen(["/usr/lib/wine/wineserver", "-p", "-f"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.wine(["cmd", "/c", "exit"])
        self.wine(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                   "/d", str(dpi), "/f"])
        # The registry change takes effect for processes of a new server.
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env, capture_output=True)
        self.server.wait(timeout=30)
        self.server = subprocess.Popen(["/usr/lib/wine/wineserver", "-p", "-f"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.wine(["cmd", "/c", "exit"])
        users = self.prefix / "drive_c" / "users"
        user = next(p.name for p in users.iterdir() if p.name != "Public")
        self.env["OSTREL_ROAMING"] = str(users / user / "AppData" / "Roaming")
        self.env["OSTREL_ROAMING_SHOWN"] = f"C:\\users\\{user}\\AppData\\Roaming"

    def wine(self, args: list[str]) -> None:
        subprocess.run([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)

    def close(self) -> None:
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env, capture_output=True)
        self.server.wait(timeout=30)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)
        shutil.rmtree(self.prefix, ignore_errors=True)


@pytest.mark.parametrize("dpi, side", [(96, 16), (144, 24), (192, 32)])
def test_icon_handed_to_the_shell_is_drawn_at_the_small_icon_size_of_the_dpi(dpi, side, tmp_path):
    if shutil.which("Xvfb") is None or not _windows_binary().exists() or not PROBE.exists():
        if _require():
            pytest.fail(f"needed: Xvfb, {_windows_binary()}, {PROBE}")
        pytest.skip("the exe, the probe or Xvfb is missing")
    prefix = DpiPrefix(dpi)
    try:
        probe = subprocess.Popen([WINE, str(PROBE), "60"], env=prefix.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            shell = Lines(probe.stdout)
            assert [line.strip() for line in shell.wait_for(1, 60)] == ["ready"]
            program = Program("wine", _windows_binary(), tmp_path, prefix.env)
            busy = status_body([("http://a", True, 2)])
            with FakeRouter(Reply(body=busy)) as router:
                program.write_config(f'router_url = "{router.url}"\nnotifications = false\n')
                with program.start([]):
                    assert router.wait_for_requests(2, 60)
                    handed = [line.strip() for line in shell.wait_for(3, 30)[1:3]]
            # The red start icon, then the first poll's, both at the DPI's size.
            assert handed == [f"add {side}x{side}", f"modify {side}x{side}"]
        finally:
            probe.kill()
            probe.wait(timeout=30)
    finally:
        prefix.close()


def test_every_request_to_the_shell_carries_nif_showtip_and_the_summary_tooltip(tmp_path):
    """A version 4 icon gets the shell's own tooltip only with NIF_SHOWTIP; the tooltip sums the state up."""
    if shutil.which("Xvfb") is None or not _windows_binary().exists() or not PROBE.exists():
        if _require():
            pytest.fail(f"needed: Xvfb, {_windows_binary()}, {PROBE}")
        pytest.skip("the exe, the probe or Xvfb is missing")
    prefix = DpiPrefix(96)
    try:
        probe = subprocess.Popen([WINE, str(PROBE), "60", "tips"], env=prefix.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            shell = Lines(probe.stdout)
            assert [line.strip() for line in shell.wait_for(1, 60)] == ["ready"]
            program = Program("wine", _windows_binary(), tmp_path, prefix.env)
            one_down = status_body([("http://a", True, 0), ("http://svc:pw@b", False, 0), ("http://c", False, 1)])
            with FakeRouter(Reply(body=one_down)) as router:
                program.write_config(f'router_url = "{router.url}"\nnotifications = false\n')
                with program.start([]):
                    assert router.wait_for_requests(1, 60)
                    shell.wait_for(3, 30)
                    router.set(Reply(status=503, reason="Service Unavailable", body=b"<html>down for a bit</html>",
                                     content_type="text/html"))
                    end = time.monotonic() + 30
                    while not any("reports a fault" in line for line in shell.texts()):
                        assert time.monotonic() < end, shell.texts()
                        time.sleep(0.2)
            tips = [line.rstrip("\r\n") for line in shell.texts()[1:]]
            # A failed poll: the title of its cause, and the cause in one sentence.
            failed = ("tip modify showtip Ostrel router reports a fault\\n"
                      "The router itself reports a fault (HTTP 503 Service Unavailable).")
            assert tips[:2] == ["tip add showtip Ostrel Status",
                                "tip modify showtip Ostrel: 1 of 3 online \u00b7 2 offline\\nOffline: http://svc:***@b and 1 more"]
            assert tips[-1] == failed
            assert all(line.startswith("tip add showtip ") or line.startswith("tip modify showtip ") for line in tips)
        finally:
            probe.kill()
            probe.wait(timeout=30)
    finally:
        prefix.close()
