"""A hostile router: the native program through whole watch cycles.

Each case misbehaves on every other cycle and answers properly in between.
At the start of each cycle the console so far is compared with what the
earlier cycles must have written (the exact failure text once per change,
and the OK line when a good cycle follows), and resident memory is read from
/proc. The cases run at once, each with its own router and program, in two
tests (the quick ones, and the slow ones that wait out the 3-second limit or
move a 200 MB body), so each takes about as long as its slowest case.
"""

from __future__ import annotations

import functools
import gzip
import pathlib
import signal
import socket
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

import pytest

from conftest import Program
from fake_router import HEAD_CUTS, FakeRouter, Reply, Request, status_body

GOOD = status_body([("http://b1", True, 0), ("http://b2", False, 0)], preferred="http://b1")
SENDING = "request failed: error sending request for url ({req})"
BODY = "failed reading body: error decoding response body"
BIG = 200 * 1024 * 1024
BIG_START = b'{"backends":[]}'  # then white space, and one byte that fails at the very end
BIG_LENGTH = len(BIG_START) + BIG + 1
GZIPPED = gzip.compress(GOOD, mtime=0)
INTERIM = (b"HTTP/1.1 100 Continue\r\n\r\n"
           b"HTTP/1.1 100 Continue\r\nContent-Type: text/plain; charset=utf-16\r\n\r\n"
           b"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n")
CHUNKED = [("Transfer-Encoding", "chunked")]


def unexpected(json_error: str, body: bytes) -> str:
    excerpt = body.decode("utf-8", "replace")[:100]
    return "unexpected response from {req}: " + f"{json_error} ({excerpt})"


def drop_reused(req: Request) -> Reply:
    # The request a client sends on its kept-alive connection meets a close.
    return Reply(raw=b"", close=True) if req.seq > 0 else Reply(body=GOOD)


@functools.cache
@functools.cache
def big_body() -> bytes:
    # Built once, before the case starts (run_cases): made inside the request,
    # its 200 MB would take their share of the request's 3 seconds.
    return BIG_START + b" " * BIG + b"x"


def big_reply(req: Request) -> Reply:
    return Reply(body=big_body())


@dataclass
class Case:
    bad: Union[Reply, Callable[[Request], Reply]]  # the reply of every other cycle
    text: Optional[str]  # its error text ({req}: the request URL); None when it must poll OK
    rss_bound_kib: int = 1024  # growth allowed from after the first bad cycle to the end
    slow: bool = False  # waits out the 3-second limit, or a big body
    big: bool = False  # a body to be held whole, then released
    bad_cycles: tuple[int, ...] = (1, 3, 5)  # the others answer properly
    cycles: int = 7  # then the program is stopped
    timeout: float = 52
    reused: bool = False  # the misbehaviour must meet a kept-alive connection


CASES = {
    "head-trickled-past-the-limit": Case(Reply(body=GOOD, trickle_head=(1, 0.1)), SENDING, slow=True),
    "body-trickled-past-the-limit": Case(Reply(body=GOOD, trickle_body=(4, 0.1)), BODY, slow=True),
    "body-trickled-with-status-500": Case(
        Reply(status=500, reason="Internal Server Error", body=b"x" * 100, trickle_body=(1, 0.05)),
        BODY, slow=True),
    "reset-during-head": Case(Reply(body=GOOD, reset_in="head"), SENDING),
    "reset-during-body": Case(Reply(body=GOOD, reset_in="body"), BODY),
    "garbage-status-code": Case(Reply(raw=b"HTTP/1.1 2x0 Fine\r\nContent-Length: 2\r\n\r\n{}", close=True), SENDING),
    "garbage-status-line": Case(Reply(raw=b"ROUTER IS FINE\r\nContent-Length: 2\r\n\r\n{}", close=True), SENDING),
    "no-head-only-a-body": Case(Reply(raw=GOOD, close=True), SENDING),
    "no-head-nothing-at-all": Case(Reply(raw=b"", close=True), SENDING),
    "content-length-longer-then-close": Case(
        Reply(body=GOOD, headers=[("Content-Length", str(len(GOOD) + 50))], close=True), BODY),
    "content-length-longer-kept-open": Case(
        Reply(body=GOOD, headers=[("Content-Length", str(len(GOOD) + 50))]), BODY, slow=True),
    "content-length-shorter": Case(
        Reply(body=GOOD, headers=[("Content-Length", "10")]),
        unexpected("EOF while parsing a string at line 1 column 10", GOOD[:10])),
    "content-length-shorter-rest-later": Case(
        Reply(body=GOOD, headers=[("Content-Length", "10")], trickle_body=(10, 0.1)),
        unexpected("EOF while parsing a string at line 1 column 10", GOOD[:10])),
    "chunked-bad-size-line": Case(Reply(body=b"zz\r\n" + GOOD + b"\r\n0\r\n\r\n", headers=CHUNKED), BODY),
    "chunked-longer-than-its-size": Case(Reply(body=b"3\r\n" + GOOD + b"\r\n0\r\n\r\n", headers=CHUNKED), BODY),
    "chunked-cut-then-close": Case(
        Reply(body=b"%x\r\n" % len(GOOD) + GOOD[:20], headers=CHUNKED, close=True), BODY),
    "compressed-body-never-asked-for": Case(
        Reply(body=GZIPPED, headers=[("Content-Encoding", "gzip")]),
        unexpected("expected value at line 1 column 1", GZIPPED)),
    "interim-100-and-103-heads": Case(Reply(body=GOOD, preamble=INTERIM), None),
    "header-of-1-mb": Case(Reply(body=GOOD, headers=[("X-Filler", "a" * (1 << 20))]), SENDING,
                           rss_bound_kib=4096),
    "headers-of-1-mb-in-10000-lines": Case(
        Reply(body=GOOD, headers=[(f"X-Filler-{i}", "a" * 100) for i in range(10_000)]), SENDING,
        rss_bound_kib=4096),
    "keep-alive-closed-between-polls": Case(Reply(body=GOOD, idle_close=0.5), None),
    "keep-alive-closed-as-the-request-comes": Case(drop_reused, None, reused=True),
    "body-of-200-mb": Case(
        big_reply, "unexpected response from {req}: "
        f"trailing characters at line 1 column {BIG_LENGTH} ({BIG_START.decode().ljust(100)})",
        bad_cycles=(1,), cycles=4, timeout=150, slow=True, big=True),
    # A head that ends before its blank line is no response, however much of it came.
    **{f"head-cut-{point}-then-{end}": Case(Reply(body=GOOD, cut_head=(point, end)), SENDING)
       for point in HEAD_CUTS for end in ("close", "reset")},
}


def rss_kib(pid: int, key: str = "VmRSS") -> int:
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise AssertionError(f"no {key} for {pid}")


@dataclass
class Snapshot:
    out: str
    err: str
    rss: int


@dataclass
class Outcome:
    url: str = ""
    snapshots: list[Snapshot] = field(default_factory=list)  # at the start of each cycle
    requests: list[Request] = field(default_factory=list)
    peak_rss: int = 0
    exit_code: Optional[int] = None  # set when the program ended by itself
    error: str = ""


class Cycles:
    """The router's handler: which cycle a request belongs to, and its reply.

    A request within a second of the one before is the client retrying on a
    fresh connection inside the same cycle (cycles are at least 2 s apart).
    """

    def __init__(self, case: Case):
        self.case = case
        self.cycle = -1
        self.last = -10.0
        self.run = None
        self.outcome = Outcome()
        self.started = threading.Event()
        self.done = threading.Event()

    def __call__(self, req: Request) -> Reply:
        if req.time - self.last >= 1.0:
            self.cycle += 1
            self.started.wait(10)
            if self.cycle > 0 and not self.done.is_set():
                self.outcome.snapshots.append(Snapshot(
                    "".join(self.run.out.texts()), "".join(self.run.err.texts()), rss_kib(self.run.popen.pid)))
            if self.cycle >= self.case.cycles:
                self.done.set()
        self.last = req.time
        bad = self.case.bad
        if self.cycle not in self.case.bad_cycles:
            return Reply(body=GOOD)
        return bad(req) if callable(bad) else bad


def prepare(native: Program) -> None:
    # A short quarantine, so freed memory returns to the system as it would
    # without the sanitizer, and resident memory means something.
    native.env["ASAN_OPTIONS"] = native.env["ASAN_OPTIONS"] + ":quarantine_size_mb=8:malloc_context_size=5"


def drive(native: Program, case: Case) -> Outcome:
    prepare(native)
    handler = Cycles(case)
    with FakeRouter(handler) as router:
        native.write_config(f'router_url = "{router.url}"\n')
        handler.outcome.url = router.url
        with native.start([]) as run:
            handler.run = run
            handler.started.set()
            if not handler.done.wait(case.timeout):
                handler.outcome.error = f"only {handler.cycle} cycles"
            handler.outcome.exit_code = run.popen.poll()
            if handler.outcome.exit_code is None:
                handler.outcome.peak_rss = rss_kib(run.popen.pid, "VmHWM")
            handler.outcome.requests = list(router.requests)
    return handler.outcome


def expected_console(url: str, case: Case, cycles: int) -> tuple[str, str]:
    """What the first `cycles` cycles must have written."""
    req = url + "/router/status"
    out = f"Watching Ostrel at {url}\n"
    err = ""
    last = None
    for c in range(cycles):
        now = "ok" if c not in case.bad_cycles or case.text is None else case.text.replace("{req}", req)
        if now != last:
            if now == "ok":
                out += f"Router [{url}] status OK\n"
            else:
                err += f"Router [{url}] status FAILED: {now}\n"
        last = now
    return out, err


def problems(case: Case, got: Outcome) -> list[str]:
    if got.error:
        return [got.error]
    if got.exit_code is not None:
        return [f"the program ended with {got.exit_code}"]
    for cycle, snap in enumerate(got.snapshots, start=1):
        want = expected_console(got.url, case, cycle)
        if (snap.out, snap.err) != want:
            return [f"after cycle {cycle - 1} the console held {(snap.out, snap.err)!r}, expected {want!r}"]
    found = []
    # Memory: from after the first bad cycle (and a good one) to the end.
    rss = [s.rss for s in got.snapshots]
    if rss[-1] - rss[case.bad_cycles[0] + 1] > case.rss_bound_kib:
        found.append(f"resident memory grew: {rss} KiB")
    if any(k.lower() == "accept-encoding" for r in got.requests for k, _ in r.headers):
        found.append("a request asked for a compressed body")
    if case.reused and not any(r.seq > 0 for r in got.requests):
        found.append("no request came on a kept-alive connection")
    if case.big:
        if got.peak_rss < BIG // 1024:
            found.append(f"peak resident memory {got.peak_rss} KiB: the body was not held whole")
        # Back near where it was before the big body, after one small cycle.
        if rss[2] - rss[0] > 16 * 1024:
            found.append(f"the big body was not released: {rss} KiB")
    return found


def run_cases(native: Program, slow: bool) -> None:
    names = [n for n, c in CASES.items() if c.slow == slow]
    if any(CASES[n].big for n in names):
        big_body()
    programs = {}
    for n in names:
        (native.tmp / n).mkdir()
        programs[n] = Program("native", native.exe, native.tmp / n, None)
    with ThreadPoolExecutor(max_workers=len(names)) as pool:
        futures = {n: pool.submit(drive, programs[n], CASES[n]) for n in names}
        outcomes = {n: f.result() for n, f in futures.items()}
    failures = {n: p for n in names if (p := problems(CASES[n], outcomes[n]))}
    assert not failures, "\n".join(f"{n}: {'; '.join(p)}" for n, p in failures.items())


def test_faults(native):
    run_cases(native, slow=False)


@pytest.mark.slow
def test_slow_faults(native):
    run_cases(native, slow=True)


# ---- A router that restarts as another process between polls ----------------

ROUTER_PROCESS = """
import sys
from fake_router import FakeRouter, Reply, status_body
body = status_body([("http://b1", True, 0)])
def handler(req):
    print("request", req.seq, flush=True)
    return Reply(body=body)
with FakeRouter(handler, port=int(sys.argv[1])) as r:
    print("ready", flush=True)
    sys.stdin.read()
"""


def start_router_process(port: int) -> subprocess.Popen:
    p = subprocess.Popen([sys.executable, "-c", ROUTER_PROCESS, str(port)], cwd=pathlib.Path(__file__).parent,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline() == "ready\n"
    return p


def test_router_restarting_as_another_process(native):
    prepare(native)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    url = f"http://127.0.0.1:{port}"
    native.write_config(f'router_url = "{url}"\n')
    routers = [start_router_process(port)]
    try:
        with native.start([]) as run:
            rss = []
            for _ in range(3):
                # One poll, then the router dies during the pause and another takes its port.
                assert routers[-1].stdout.readline() == "request 0\n"
                rss.append(rss_kib(run.popen.pid))
                time.sleep(0.8)
                routers[-1].send_signal(signal.SIGKILL)
                routers[-1].wait()
                routers.append(start_router_process(port))
            assert routers[-1].stdout.readline() == "request 0\n"
            time.sleep(0.3)
            assert run.popen.poll() is None
            assert run.out.texts() == [f"Watching Ostrel at {url}\n", f"Router [{url}] status OK\n"]
            assert run.err.texts() == []
            assert rss[-1] - rss[1] <= 1024, rss
    finally:
        for r in routers:
            if r.poll() is None:
                r.kill()
            r.wait()
