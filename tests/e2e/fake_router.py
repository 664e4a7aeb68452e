"""A fake Ostrel router on 127.0.0.1 that serves whatever each test asks for.

Works at the socket level so tests can also misbehave on purpose: delay or
trickle the head or body, close mid-body, never answer, send raw bytes.
"""

from __future__ import annotations

import json
import socket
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

    def head(self) -> bytes:
        lines = [f"HTTP/1.1 {self.status} {self.reason}"]
        if self.content_type is not None:
            lines.append(f"Content-Type: {self.content_type}")
        lines += [f"{k}: {v}" for k, v in self.headers]
        if not any(k.lower() == "content-length" for k, _ in self.headers):
            lines.append(f"Content-Length: {len(self.body)}")
        if self.close:
            lines.append("Connection: close")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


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


Handler = Union[Reply, Callable[[Request], Reply]]


class FakeRouter:
    def __init__(self, handler: Handler = Reply(body=status_body([])), port: int = 0):
        self.handler = handler
        self.requests: list[Request] = []
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", port))  # a fixed port lets a test bring a router back
        self._sock.listen(64)
        self.port = self._sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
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
        try:
            while not self._closing.is_set():
                head = self._read_head(conn, buf)
                if head is None:
                    return
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
                headers = []
                for line in lines[1:]:
                    if ":" in line:
                        k, v = line.split(":", 1)
                        headers.append((k.strip(), v.strip()))
                req = Request(time.monotonic(), method, target, headers)
                with self._lock:
                    self.requests.append(req)
                    handler = self.handler
                reply = handler(req) if callable(handler) else handler
                if not self._send(conn, reply):
                    return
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
        conn.sendall(reply.head())
        body = reply.body
        if reply.close_mid_body:
            conn.sendall(body[: len(body) // 2])
            time.sleep(0.05)
            return False
        if reply.trickle_body:
            size, pause = reply.trickle_body
            for i in range(0, len(body), size):
                conn.sendall(body[i : i + size])
                if self._closing.wait(pause):
                    return False
        else:
            conn.sendall(body)
        return not reply.close
