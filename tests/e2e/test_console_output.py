"""What reaches the console: control characters from the network never drive a
terminal, and a console that is not being read never stops the watch."""

from __future__ import annotations

import fcntl
import os
import pty
import subprocess
import threading
import time
import tty

import pytest

from conftest import Lines
from fake_router import FakeRouter, Reply, status_body

# A 503 body that would set the window title, clear the screen, write the
# clipboard (OSC 52), start a C1 control sequence and overwrite the line.
HOSTILE = b"\x1b]0;owned\x07|\x1b[2J|\x1b]52;c;b3duZWQ=\x07|\xc2\x9b31m|CR\rover"
PICTURES = ("\u241b]0;owned\u2407|\u241b[2J|\u241b]52;c;b3duZWQ=\u2407|\ufffd31m|CR\u240dover").encode()
FORBIDDEN = (b"\x1b", b"\x07", b"\r", b"\xc2\x9b")
F_SETPIPE_SZ = 1031


def hostile_router() -> FakeRouter:
    return FakeRouter(Reply(status=503, reason="Service Unavailable", body=HOSTILE,
                            content_type="text/plain; charset=utf-8"))


def expected_lines(url: str, excerpt: bytes) -> bytes:
    return (f"Watching Ostrel at {url}\n".encode()
            + f"Router [{url}] status FAILED: HTTP 503 Service Unavailable from {url}/router/status (".encode()
            + excerpt + b")\n")


def read_until(fd: int, wanted: int, timeout: float) -> bytes:
    """Bytes from `fd` until `wanted` line feeds have come, the stream ends or time is up."""
    data = b""
    end = time.monotonic() + timeout
    os.set_blocking(fd, False)
    while data.count(b"\n") < wanted and time.monotonic() < end:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        except OSError:  # the terminal's other side is gone
            break
        if not chunk:
            break
        data += chunk
    return data


def test_a_terminal_gets_pictures_of_the_controls(program):
    with hostile_router() as router:
        program.write_config(f'router_url = "{router.url}"\n')
        master, slave = pty.openpty()
        tty.setraw(slave)  # no output processing: every byte that arrives is the program's
        try:
            # Under Wine a terminal on the standard streams makes them a Windows console.
            p = subprocess.Popen(program.command([]), stdin=slave, stdout=slave, stderr=slave,
                                 env=program.env, cwd=program.tmp)
            os.close(slave)
            data = read_until(master, 2, 30)
            time.sleep(2.5)  # a second poll with the same text writes nothing more
            data += read_until(master, 9, 0.5)
            p.kill()
            p.wait(timeout=30)
        finally:
            os.close(master)
    if program.kind == "native":
        # Without a session bus the Linux build says so first, on a terminal only.
        if data.startswith(b"No desktop session bus ("):
            data = data[data.index(b"\n") + 1:]
        assert data == expected_lines(router.url, PICTURES)
        for byte in FORBIDDEN:
            assert byte not in data
        return
    # Wine's console draws on the terminal with escape sequences of its own
    # (cursor on and off, erase to the end of the line) and breaks lines at 80
    # columns; none of the body's sequences gets through, their pictures do.
    text = data.replace(b"\r\n", b"")
    for piece in PICTURES.split(b"|"):
        assert piece in text, (piece, data)
    for sequence in (b"\x1b]", b"\x1b[2J", b"\x07", b"\xc2\x9b", b"CR\r"):
        assert sequence not in data, (sequence, data)


def test_a_pipe_gets_the_bytes_as_they_are(native):
    with hostile_router() as router:
        native.write_config(f'router_url = "{router.url}"\n')
        with native.start([]) as run:
            out = run.out.wait_for(1, 20)
            err = run.err.wait_for(1, 20)
        raw = "".join(out).encode() + "".join(err).encode("utf-8", "surrogateescape")
    assert raw == expected_lines(router.url, HOSTILE)


class Alternating:
    """OK, then 503, then OK ...: every poll changes the outcome, so every poll writes a line."""

    def __init__(self):
        self.count = 0
        self.lock = threading.Lock()

    def __call__(self, req):
        with self.lock:
            self.count += 1
            ok = self.count % 2 == 1
        if ok:
            return Reply(body=status_body([("http://b1", True, 0)]))
        return Reply(status=503, reason="Service Unavailable", body=b"busy", content_type="text/plain")


def test_output_that_nobody_reads_never_stops_the_watch(program):
    # Lines of about 60 kB each: the pipe (4 kB) is full within the first line,
    # and the writer's queue (256 kB) within a few polls.
    with FakeRouter(Alternating()) as router:
        url = router.url + "/" + "p" * 60000
        program.write_config(f'router_url = "{url}"\n')
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
        p = subprocess.Popen(program.command([]), stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                             env=program.env, cwd=program.tmp)
        os.close(write_end)
        err = Lines(p.stderr)
        try:
            assert router.wait_for_requests(1, 30), (p.poll(), err.texts())
            first = router.request_times()[0]
            time.sleep(16)
            # The pipe was full from the start, yet the polls went on every 2 seconds.
            times = [t for t in router.request_times() if t >= first]
            # A blocked main thread would stop the polls altogether; the upper
            # bound leaves room for a loaded machine.
            assert len(times) >= 6, times
            gaps = [b - a for a, b in zip(times, times[1:])]
            assert all(1.9 <= g <= 5.0 for g in gaps), gaps
            assert p.poll() is None

            # Read at last: whole lines in order, and a count of the ones that did not fit.
            out = Lines(os.fdopen(read_end, "rb", buffering=0))
            deadline = time.monotonic() + 30
            while not any(t.startswith("[ostrel-tray:") for t in out.texts()):
                assert time.monotonic() < deadline, [t[:60] for t in out.texts()]
                time.sleep(0.2)
            lines = out.texts()
            assert lines[0] == f"Watching Ostrel at {url}\n"
            for line in lines[1:]:
                assert line.endswith("\n")
                assert line == f"Router [{url}] status OK\n" or (
                    line.startswith("[ostrel-tray: ") and line.endswith(" dropped: output not being read]\n")), line[:80]
            for line in err.texts():
                assert line.endswith("\n")
                assert line.startswith(f"Router [{url}] status FAILED: HTTP 503 ") or line.startswith("[ostrel-tray: ")
        finally:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=30)


def test_closed_output_ends_the_watch_with_101(program):
    with FakeRouter(Alternating()) as router:
        program.write_config(f'router_url = "{router.url}"\n')
        read_end, write_end = os.pipe()
        os.close(read_end)
        p = subprocess.Popen(program.command([]), stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                             env=program.env, cwd=program.tmp)
        os.close(write_end)
        try:
            err = p.stderr.read().decode()
            code = p.wait(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
    assert code == 101
    assert err.startswith("Failed to write to standard output: ") and err.endswith("\n") and err.count("\n") == 1, err


@pytest.mark.parametrize("flag", ["--version", "--help"])
def test_output_lost_on_the_way_out_ends_with_101(program, flag):
    # The line is written after the command has finished: its failure still decides the exit code.
    with open("/dev/full", "wb") as full:
        p = subprocess.run(program.command([flag]), stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                           env=program.env, cwd=program.tmp, timeout=60)
    err = p.stderr.decode()
    assert p.returncode == 101
    assert err.startswith("Failed to write to standard output: ") and err.endswith("\n") and err.count("\n") == 1, err
