#!/usr/bin/python3
"""A fake Ostrel router on 127.0.0.1 that serves whatever each test asks for.

Works at the socket level so tests can also misbehave on purpose: delay or
trickle the head or body, close mid-body, never answer, send raw bytes,
reset the connection, cut the head short, send interim heads first, drop an
idle kept-alive connection. Given an SSL context it serves https.

Run on its own it serves until ended (SIGINT or SIGTERM), for a look at the
program without a router of one's own:

    python3 tests/e2e/fake_router.py --lively --port N
    python3 tests/e2e/fake_router.py --backends 40 --offline 2,7 --busy 3:12
    python3 tests/e2e/fake_router.py --status 401
    python3 tests/e2e/fake_router.py --tls --slow 1

(`--help` lists every option). Port 0 (the default) takes any free port. The
first line on standard output is "Fake Ostrel router at URL"; with --tls a
second one names the certificate: "Certificate: PATH".
"""

from __future__ import annotations

import argparse
import contextlib
import base64
import dataclasses
import http
import json
import os
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Union


@dataclass
class Reply:
    status: int = 200
    reason: str = "OK"
    body: bytes = b""
    content_type: Optional[str] = "application/json"
    headers: list[tuple[str, str]] = field(default_factory=list)
    delay: float = 0.0  # before anything is sent
    hang: bool = False  # accept the request and never answer
    trickle_body: Optional[tuple[int, float]] = None  # (bytes per chunk, seconds between chunks)
    close_mid_body: bool = False  # announce the full length, send half, close
    raw: Optional[bytes] = None  # sent as it stands instead of a built response
    close: bool = False  # close the connection after this reply
    # Misbehaviour on top of a built response:
    preamble: bytes = b""  # sent before the head, e.g. interim 1xx responses
    trickle_head: Optional[tuple[int, float]] = None  # (bytes per chunk, seconds between chunks)
    reset_in: Optional[str] = None  # "head" or "body": send half of it, then reset the connection
    # (point, "close" or "reset"): the head up to a point of HEAD_CUTS, then the connection ends
    cut_head: Optional[tuple[str, str]] = None
    idle_close: Optional[float] = None  # close the kept-alive connection after this many idle seconds

    def head(self) -> bytes:
        lines = [f"HTTP/1.1 {self.status} {self.reason}"]
        if self.content_type is not None:
            lines.append(f"Content-Type: {self.content_type}")
        lines += [f"{k}: {v}" for k, v in self.headers]
        framed = any(k.lower() in ("content-length", "transfer-encoding") for k, _ in self.headers)
        if not framed:
            lines.append(f"Content-Length: {len(self.body)}")
        if self.close:
            lines.append("Connection: close")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def _after_line(head: bytes, n: int) -> int:
    """Where the head's line n (0: the status line) ends, its line end included."""
    end = 0
    for _ in range(n + 1):
        end = head.index(b"\r\n", end) + 2
    return end


# Points at which a response head can be cut short, as offsets into the head.
HEAD_CUTS: dict[str, Callable[[bytes], int]] = {
    "inside-the-status-line": lambda head: len(b"HTTP/1.1 2"),
    "after-the-status-line": lambda head: _after_line(head, 0),
    "inside-a-header": lambda head: _after_line(head, 0) + len(b"Content-"),
    "after-the-last-header": lambda head: len(head) - 2,  # all but the blank line
}


def status_body(backends, preferred=None, **extra) -> bytes:
    """A status document; backends are (url, healthy, active_requests) tuples."""
    doc = dict(extra)
    if preferred is not None:
        doc["preferred_backend"] = preferred
    doc["backends"] = [
        {"url": u, "healthy": h, "active_requests": a} for (u, h, a) in backends
    ]
    return json.dumps(doc).encode()


@dataclass
class Request:
    time: float  # time.monotonic() when the request head was complete
    method: str
    target: str
    headers: list[tuple[str, str]]
    seq: int = 0  # the request's number on its connection: 0 on a new one


Handler = Union[Reply, Callable[[Request], Reply]]


class FakeRouter:
    def __init__(self, handler: Handler = Reply(body=status_body([])), port: int = 0,
                 tls: Optional[ssl.SSLContext] = None):
        self.handler = handler
        self._tls = tls
        self.requests: list[Request] = []
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", port))  # a fixed port lets a test bring a router back
        self._sock.listen(64)
        self.port = self._sock.getsockname()[1]
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.port}"
        self._closing = threading.Event()
        self._conns: list[socket.socket] = []
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    # -- control -------------------------------------------------------------

    def set(self, handler: Handler) -> None:
        with self._lock:
            self.handler = handler

    def request_times(self) -> list[float]:
        with self._lock:
            return [r.time for r in self.requests]

    def wait_for_requests(self, count: int, timeout: float) -> bool:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self._lock:
                if len(self.requests) >= count:
                    return True
            time.sleep(0.02)
        return False

    def close(self) -> None:
        self._closing.set()
        try:
            self._sock.close()
        except OSError:
            pass
        with self._lock:
            conns = list(self._conns)
        for c in conns:
            try:
                c.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- serving -------------------------------------------------------------

    def _accept_loop(self) -> None:
        while not self._closing.is_set():
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with self._lock:
                self._conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _read_head(self, conn: socket.socket, buf: bytearray) -> Optional[bytes]:
        while b"\r\n\r\n" not in buf:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            buf += chunk
        end = buf.index(b"\r\n\r\n") + 4
        head = bytes(buf[:end])
        del buf[:end]
        return head

    def _serve(self, conn: socket.socket) -> None:
        buf = bytearray()
        seq = 0
        try:
            if self._tls is not None:
                try:
                    conn = self._tls.wrap_socket(conn, server_side=True)
                except ssl.SSLError:
                    return
                with self._lock:
                    self._conns.append(conn)
            while not self._closing.is_set():
                try:
                    head = self._read_head(conn, buf)
                except TimeoutError:  # idle past the last reply's idle_close
                    return
                if head is None:
                    return
                conn.settimeout(None)
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
                headers = []
                for line in lines[1:]:
                    if ":" in line:
                        k, v = line.split(":", 1)
                        headers.append((k.strip(), v.strip()))
                req = Request(time.monotonic(), method, target, headers, seq)
                seq += 1
                with self._lock:
                    self.requests.append(req)
                    handler = self.handler
                reply = handler(req) if callable(handler) else handler
                if not self._send(conn, reply):
                    return
                if reply.idle_close is not None:
                    conn.settimeout(reply.idle_close)
        except OSError:
            return
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _send(self, conn: socket.socket, reply: Reply) -> bool:
        """Sends one reply; False when the connection is to be closed."""
        if reply.delay:
            if self._closing.wait(reply.delay):
                return False
        if reply.hang:
            self._closing.wait(3600)
            return False
        if reply.raw is not None:
            conn.sendall(reply.raw)
            return not reply.close
        if reply.preamble:
            conn.sendall(reply.preamble)
        head = reply.head()
        body = reply.body
        if reply.cut_head is not None:
            point, end = reply.cut_head
            conn.sendall(head[: HEAD_CUTS[point](head)])
            time.sleep(0.2)  # let the client read that much first
            if end == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return False
        if reply.reset_in is not None:
            upto = len(head) // 2 if reply.reset_in == "head" else len(head) + len(body) // 2
            conn.sendall((head + body)[:upto])
            time.sleep(0.2)  # let the client read that much first
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return False
        if not self._send_chunked(conn, head, reply.trickle_head):
            return False
        if reply.close_mid_body:
            conn.sendall(body[: len(body) // 2])
            time.sleep(0.05)
            return False
        if not self._send_chunked(conn, body, reply.trickle_body):
            return False
        return not reply.close

    def _send_chunked(self, conn: socket.socket, data: bytes, trickle) -> bool:
        """Sends data whole, or (bytes per chunk, seconds between chunks) at a
        time; False when the router closes meanwhile."""
        if not trickle:
            conn.sendall(data)
            return True
        size, pause = trickle
        for i in range(0, len(data), size):
            conn.sendall(data[i : i + size])
            if self._closing.wait(pause):
                return False
        return True


class BasicAuth:
    """A router behind HTTP Basic authentication: requests that carry the
    Authorization header for `user`:`password` get what `inner` answers, all
    others 401. `inner` can be changed while the program runs."""

    def __init__(self, user: str, password: str, inner: Handler):
        self.expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
        self.inner = inner
        self.refused = 0

    def __call__(self, req: Request) -> Reply:
        if any(k.lower() == "authorization" and v == self.expected for k, v in req.headers):
            return self.inner(req) if callable(self.inner) else self.inner
        self.refused += 1
        return Reply(status=401, reason="Unauthorized", body=b"who are you?", content_type="text/plain",
                     headers=[("WWW-Authenticate", 'Basic realm="ostrel"')])


class Mixing:
    """Every outcome in turn, cheaply: a status document, a 404, a body that
    is not JSON, and a body cut short by a close. The replies are built once,
    so the router keeps up with a client that polls without pausing."""

    def __init__(self):
        ok = status_body([("http://b1", True, 0), ("http://b2", False, 0), ("http://b3", True, 5)],
                         preferred="http://b1")
        cut = Reply(body=ok).head()
        self.replies = [
            Reply(raw=Reply(body=ok).head() + ok),
            Reply(raw=Reply(status=404, reason="Not Found", body=b"no such page", content_type="text/plain").head()
                  + b"no such page"),
            Reply(raw=Reply(body=b"{not json").head() + b"{not json"),
            Reply(raw=cut + ok[: len(ok) // 2], close=True),
        ]
        self._count = 0
        self._lock = threading.Lock()

    def __call__(self, req: Request) -> Reply:
        with self._lock:
            reply = self.replies[self._count % len(self.replies)]
            self._count += 1
        return reply


class Lively:
    """Answers that change every few seconds, the same story on every run.

    Each backend (three unless told) walks through idle, busy, offline and
    busy again, each step lasting its own period, so the icon's colour and the tooltip's lines
    change. From 4 s into every 10 s the router fails for 3 s
    (longer than the program's 2-s pause, so every failure window is seen),
    with a different kind of failure each time: an error status, a document
    that is not JSON, an answer slower than the program's 3-s limit, a
    document of the wrong shape.
    """

    BACKENDS = ("http://10.0.0.11:8000", "http://10.0.0.12:8000", "http://10.0.0.13:8000")
    PERIODS = (3.0, 4.0, 5.0)  # seconds per step, one for each backend
    CYCLE = 10.0
    FAIL_FROM, FAIL_UNTIL = 4.0, 7.0  # within each cycle
    FAILURES = (
        Reply(status=503, reason="Service Unavailable", body=b"warming up", content_type="text/plain"),
        Reply(body=b'{"backends": [{"url": "http://10.0.0.11:8000", "healthy": tr'),
        Reply(body=status_body([]), delay=4.0),
        Reply(body=b'{"backends": {"url": "http://10.0.0.11:8000"}}'),
    )

    def __init__(self, clock: Callable[[], float] = time.monotonic, backends: Optional[list[str]] = None):
        self._clock = clock
        self._start = clock()
        self._backends = list(self.BACKENDS if backends is None else backends)

    def backends(self, t: float) -> list[tuple[str, bool, int]]:
        out = []
        for i, url in enumerate(self._backends):
            period = self.PERIODS[i % len(self.PERIODS)]
            step = int(t / period) + i  # staggered, so they do not change together
            kind = step % 4  # idle, busy, offline, busy
            active = 0 if kind == 0 else 1 + (step * 7 + i * 3) % 9
            out.append((url, kind != 2, active))
        return out

    def reply_at(self, t: float) -> Reply:
        cycle, into = divmod(t, self.CYCLE)
        if self.FAIL_FROM <= into < self.FAIL_UNTIL:
            return self.FAILURES[int(cycle) % len(self.FAILURES)]
        backends = self.backends(t)
        healthy = [u for (u, h, a) in backends if h]
        idle = [u for (u, h, a) in backends if h and a == 0]
        preferred = (idle or healthy or [None])[0]
        return Reply(body=status_body(backends, preferred=preferred))

    def __call__(self, req: Request) -> Reply:
        if req.method != "GET" or req.target != "/router/status":
            return Reply(status=404, reason="Not Found", body=b"", content_type=None)
        return self.reply_at(self._clock() - self._start)


def backend_url(n: int) -> str:
    """The address of backend n (from 1) of --backends: http://10.0.0.11:8000 on."""
    host = 10 + n
    return f"http://10.0.{host // 256}.{host % 256}:8000"


def _numbers(text: str) -> dict[int, Optional[int]]:
    """"2,5:7" -> {2: None, 5: 7}: backend numbers, each with an optional count."""
    out = {}
    for item in filter(None, text.split(",")):
        number, _, count = item.partition(":")
        if not number.isdigit() or int(number) < 1 or (count and not count.isdigit()):
            raise argparse.ArgumentTypeError(f"not a list of backend numbers (N or N:COUNT): {text!r}")
        out[int(number)] = int(count) if count else None
    return out


HTML_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Welcome</title></head>\n"
             b"<body><h1>It works!</h1><p>This is a web server, not an Ostrel router.</p></body></html>\n")


def reply_from_options(args: argparse.Namespace) -> Handler:
    """The handler that the command line asks for."""
    if args.lively:
        count = args.backends if args.backends is not None else len(Lively.BACKENDS)
        handler: Handler = Lively(backends=[backend_url(n) for n in range(1, count + 1)])
    else:
        backends = []
        for n in range(1, (args.backends or 0) + 1):
            active = (3 if args.busy[n] is None else args.busy[n]) if n in args.busy else 0
            backends.append((backend_url(n), n not in args.offline, active))
        preferred = next((u for (u, h, a) in backends if h), None)
        try:
            reason = http.HTTPStatus(args.status).phrase
        except ValueError:
            reason = "Unknown"
        headers = [("WWW-Authenticate", 'Basic realm="ostrel"')] if args.status == 401 else []
        if args.html:
            body, content_type = HTML_PAGE, "text/html; charset=utf-8"
        elif 200 <= args.status <= 299:
            body, content_type = status_body(backends, preferred=preferred), "application/json"
        else:
            body, content_type = f"{args.status} {reason}".encode(), "text/plain; charset=utf-8"
        handler = Reply(status=args.status, reason=reason, body=body, content_type=content_type, headers=headers)
    if not args.slow:
        return handler

    def slowly(req: Request) -> Reply:
        reply = handler(req) if callable(handler) else handler
        return dataclasses.replace(reply, delay=reply.delay + args.slow)
    return slowly


def self_signed_certificate(folder: str) -> tuple[str, str]:
    """A fresh certificate for 127.0.0.1 and its key in `folder`: the paths."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
    return cert, key


def parse_options(argv: Optional[list[str]] = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="fake_router.py",
        description="A fake Ostrel router on 127.0.0.1: it answers every request with the same "
                    "status document (by default one without backends), or as the options say. The first "
                    "line on standard output is \"Fake Ostrel router at URL\". Ctrl+C ends it.")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0, the default: any free port)")
    parser.add_argument("--lively", action="store_true",
                        help="backends that go idle, busy and offline every few seconds, and failing answers "
                             "now and then (4 s into every 10 s, for 3 s)")
    parser.add_argument("--backends", type=int, metavar="N",
                        help="N backends, http://10.0.0.11:8000 on, online and idle unless --offline or "
                             "--busy says otherwise (with --lively: N lively ones instead of 3)")
    parser.add_argument("--offline", type=_numbers, default={}, metavar="LIST",
                        help="these backends (numbers from 1, e.g. 2,5) are offline")
    parser.add_argument("--busy", type=_numbers, default={}, metavar="LIST",
                        help="these backends are busy with 3 active requests, or N:COUNT with COUNT (e.g. 1,4:12)")
    parser.add_argument("--slow", type=float, default=0.0, metavar="SECONDS",
                        help="wait this long before each answer (past 3 s the program gives up on it)")
    parser.add_argument("--status", type=int, default=200, metavar="CODE",
                        help="answer with this HTTP status (e.g. 401, 404, 503); outside 200-299 the body is "
                             "the status as text; 401 asks for a password (Basic)")
    parser.add_argument("--html", action="store_true",
                        help="answer with a web page (text/html) instead of the status document")
    parser.add_argument("--tls", action="store_true",
                        help="serve https with a fresh self-signed certificate for 127.0.0.1, its path printed "
                             "on the second line (\"Certificate: PATH\"); removed when the router ends")
    parser.add_argument("--routers", type=int, default=1, metavar="N",
                        help="serve N routers at once, each on a port of its own (from --port on when it is "
                             "given), each as the other options say; a line for each")
    args = parser.parse_args(argv)
    if args.routers < 1:
        parser.error("--routers takes a count from 1")
    if args.lively and (args.offline or args.busy or args.status != 200 or args.html):
        parser.error("--lively tells its own story: no --offline, --busy, --status or --html with it")
    if args.backends is not None and args.backends < 0:
        parser.error("--backends takes a count from 0")
    beyond = [n for n in (*args.offline, *args.busy) if n > (args.backends or 0)]
    if beyond:
        parser.error(f"--offline and --busy name backends from 1 to --backends N; there is no backend {beyond[0]}")
    if not 100 <= args.status <= 599:
        parser.error("--status takes an HTTP status from 100 to 599")
    if args.slow < 0:
        parser.error("--slow takes seconds from 0")
    return args


def main(argv: Optional[list[str]] = None) -> int:
    args = parse_options(argv)
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    handler = reply_from_options(args)
    folder = tempfile.mkdtemp(prefix="fake-router-") if args.tls else None
    try:
        context = None
        if folder is not None:
            cert, key = self_signed_certificate(folder)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
        with contextlib.ExitStack() as routers:
            for i in range(args.routers):
                port = args.port + i if args.port else 0
                router = routers.enter_context(FakeRouter(handler, port=port, tls=context))
                print(f"Fake Ostrel router at {router.url}", flush=True)
            if folder is not None:
                print(f"Certificate: {cert}", flush=True)
            while not stop.wait(0.2):
                pass
    finally:
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
