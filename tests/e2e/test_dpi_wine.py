"""The icon the exe hands the notification area at a display of 96, 144 and
192 DPI under Wine: the shell's small-icon size for that DPI (16, 24, 32),
drawn at that size, not a 16 x 16 image left for the shell to blow up.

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
