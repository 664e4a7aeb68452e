"""Many status requests and presentations in one process: tests/tools/soak
against the fake router's mixing mode and a refused port, taken in turn, so
every eighth poll is OK and the rest fail in four different ways.

OSTREL_SOAK_ITERATIONS (default 50,000) and OSTREL_SOAK_WINE_ITERATIONS
(default 2,000) set the run lengths; both are rounded down to a multiple of 8.
"""

from __future__ import annotations

import os
import pathlib
import socket
import subprocess

import pytest

from conftest import ROOT, WINE, _require
from fake_router import FakeRouter, Mixing

pytestmark = pytest.mark.slow


def _tool(env_name: str, bin_env: str, candidates: list[str], name: str) -> pathlib.Path:
    if os.environ.get(env_name):
        return pathlib.Path(os.environ[env_name]) / name
    if os.environ.get(bin_env):
        return pathlib.Path(os.environ[bin_env]).resolve().parent / "tests" / name
    for c in candidates:
        p = ROOT / "build" / c / "tests" / name
        if p.exists():
            return p
    return ROOT / "build" / candidates[0] / "tests" / name


def _iterations(env_name: str, default: int) -> int:
    return max(80, int(os.environ.get(env_name, default)) // 8 * 8)


def _refused_url() -> str:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}"


def _run(command: list[str], env: dict, timeout: float) -> tuple[dict, dict, str]:
    p = subprocess.run(command, env=env, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
    out = p.stdout.decode("utf-8")
    err = p.stderr.decode("utf-8", "replace")
    assert p.returncode == 0, (p.returncode, err[-3000:])
    summary, outcomes = {}, {}
    for line in out.splitlines():
        if line.startswith("summary "):
            summary = {k: int(v) for k, v in (f.split("=") for f in line.split()[1:])}
        elif line.startswith("outcome "):
            _, count, text = line.split(" ", 2)
            outcomes[text] = int(count)
    return summary, outcomes, err


def _expected(router: str, refused: str, n: int) -> dict:
    req = router + "/router/status"
    return {
        "ok": n // 8,
        f"HTTP 404 Not Found from {req} (no such page)": n // 8,
        f"unexpected response from {req}: key must be a string at line 1 column 2 ({{not json)": n // 8,
        "failed reading body: error decoding response body": n // 8,
        f"request failed: error sending request for url ({refused}/router/status)": n // 2,
    }


def _need(exe: pathlib.Path) -> None:
    if not exe.exists():
        if _require():
            pytest.fail(f"{exe} missing")
        pytest.skip(f"{exe} not built")


def test_native_soak_stays_flat(tmp_path):
    exe = _tool("OSTREL_NATIVE_TOOLS", "OSTREL_NATIVE_BIN", ["linux-asan", "linux"], "soak")
    _need(exe)
    n = _iterations("OSTREL_SOAK_ITERATIONS", 50_000)
    refused = _refused_url()
    # A short quarantine keeps freed memory from piling up in the sanitizer,
    # so resident memory tracks the program's own; leaks are reported at exit.
    env = dict(os.environ, ASAN_OPTIONS="exitcode=99:detect_leaks=1:quarantine_size_mb=8:malloc_context_size=5",
               UBSAN_OPTIONS="print_stacktrace=1:exitcode=98")
    with FakeRouter(Mixing()) as router:
        summary, outcomes, err = _run([str(exe), str(n), router.url, refused], env, timeout=300)
    assert err == ""  # no sanitizer or leak report
    assert outcomes == _expected(router.url, refused, n)
    assert summary["iterations"] == n and summary["ok"] == n // 8
    assert summary["rss_end"] - summary["rss_warm"] <= 2048, summary


def test_windows_soak_keeps_handles_and_memory_flat(wine_env):
    exe = _tool("OSTREL_WINDOWS_TOOLS", "OSTREL_WINDOWS_BIN", ["windows"], "soak.exe")
    _need(exe)
    n = _iterations("OSTREL_SOAK_WINE_ITERATIONS", 2_000)
    refused = _refused_url()
    # A proxy variable that exempts loopback: the system proxy lookup is then
    # skipped, because Wine's WinHttpGetProxyForUrl with auto-detection keeps
    # about half a kilobyte per call, which would hide what this measures.
    env = dict(wine_env, http_proxy="http://127.0.0.1:9", no_proxy="127.0.0.1")
    with FakeRouter(Mixing()) as router:
        summary, outcomes, _ = _run([WINE, str(exe), str(n), router.url, refused], env, timeout=600)
    assert outcomes == _expected(router.url, refused, n)
    # One object kept per poll would show as hundreds. The kernel slack is for
    # the console writer's mutex and condition variable, whose events the
    # threads library makes only at their first contention, which may come
    # late; the USER slack for the desktop's windows and icon copies coming and going.
    assert summary["handles_end"] - summary["handles_warm"] <= 8, summary
    assert summary["gdi_end"] - summary["gdi_warm"] <= 2, summary
    assert summary["user_end"] - summary["user_warm"] <= 10, summary
    assert summary["rss_end"] - summary["rss_warm"] <= 1024, summary
