"""tests/e2e/fake_router.py run on its own: what each of its options serves."""

from __future__ import annotations

import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
from contextlib import contextmanager

import pytest

from conftest import ROOT
from fake_router import backend_url, parse_options, reply_from_options

SCRIPT = str(ROOT / "tests" / "e2e" / "fake_router.py")


@contextmanager
def running(*options: str):
    """The router started with `options`: its URL and the other lines it printed first."""
    p = subprocess.Popen([sys.executable, SCRIPT, *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    try:
        first = p.stdout.readline()
        assert first.startswith("Fake Ostrel router at "), first + p.stderr.read()
        more = [p.stdout.readline()] if "--tls" in options else []
        yield first.removeprefix("Fake Ostrel router at ").strip(), more
    finally:
        p.terminate()
        assert p.wait(timeout=30) == 0


def get(url: str, context=None, timeout: float = 30):
    host, port = url.split("://")[1].split(":")
    if context is None:
        conn = http.client.HTTPConnection(host, int(port), timeout=timeout)
    else:
        conn = http.client.HTTPSConnection(host, int(port), timeout=timeout, context=context)
    try:
        conn.request("GET", "/router/status")
        r = conn.getresponse()
        return r.status, r.reason, r.getheader("Content-Type"), r.getheader("WWW-Authenticate"), r.read()
    finally:
        conn.close()


DOC = "application/json"
TEXT = "text/plain; charset=utf-8"
B = [backend_url(n) for n in range(1, 41)]


@pytest.mark.parametrize("options, status, reason, content_type, body", [
    ([], 200, "OK", DOC, {"backends": []}),
    (["--backends", "3", "--offline", "1", "--busy", "2,3:12"], 200, "OK", DOC,
     {"preferred_backend": B[1], "backends": [{"url": B[0], "healthy": False, "active_requests": 0},
                                              {"url": B[1], "healthy": True, "active_requests": 3},
                                              {"url": B[2], "healthy": True, "active_requests": 12}]}),
    (["--backends", "40"], 200, "OK", DOC,
     {"preferred_backend": B[0], "backends": [{"url": u, "healthy": True, "active_requests": 0} for u in B]}),
    (["--status", "401"], 401, "Unauthorized", TEXT, b"401 Unauthorized"),
    (["--status", "503", "--backends", "2"], 503, "Service Unavailable", TEXT, b"503 Service Unavailable"),
    (["--status", "299"], 299, "Unknown", DOC, {"backends": []}),
    (["--html", "--status", "404"], 404, "Not Found", "text/html; charset=utf-8", b"<!DOCTYPE html>\n"),
])
def test_each_option_serves_what_its_help_says(options, status, reason, content_type, body):
    with running(*options) as (url, _):
        got = get(url)
    assert got[:3] == (status, reason, content_type)
    assert got[3] == ('Basic realm="ostrel"' if status == 401 else None)
    if isinstance(body, dict):
        assert json.loads(got[4]) == body
    else:
        assert got[4].startswith(body)


def test_tls_serves_with_a_fresh_certificate_that_goes_with_the_router():
    with running("--tls", "--backends", "1") as (url, lines):
        assert url.startswith("https://127.0.0.1:")
        cert = lines[0].removeprefix("Certificate: ").strip()
        assert lines[0].startswith("Certificate: ") and os.path.isfile(cert)
        trusting = ssl.create_default_context(cafile=cert)  # checks the name 127.0.0.1 too
        assert get(url, trusting)[0] == 200
        with pytest.raises(ssl.SSLCertVerificationError):
            get(url, ssl.create_default_context())
    assert not os.path.exists(cert)


def test_slow_holds_the_answer_back():
    with running("--slow", "60") as (url, _):
        # Whatever the load, no answer comes before a minute has passed.
        with pytest.raises(socket.timeout):
            get(url, timeout=0.5)


def test_lively_takes_the_number_of_backends():
    lively = reply_from_options(parse_options(["--lively", "--backends", "5"]))
    doc = json.loads(lively.reply_at(0.0).body)
    assert [b["url"] for b in doc["backends"]] == B[:5]


@pytest.mark.parametrize("options", [
    ["--lively", "--offline", "1", "--backends", "2"], ["--backends", "2", "--busy", "3"], ["--offline", "x"],
    ["--status", "99"], ["--slow", "-1"], ["--backends", "-1"],
])
def test_options_that_cannot_be_served_are_refused(options):
    r = subprocess.run([sys.executable, SCRIPT, *options], capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stdout) == (2, "")
    assert "fake_router.py: error: " in r.stderr


def test_several_routers_at_once_each_on_its_own_port():
    p = subprocess.Popen([sys.executable, SCRIPT, "--routers", "3", "--backends", "2"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    try:
        urls: list[str] = []
        reader = threading.Thread(target=lambda: urls.extend(
            p.stdout.readline().removeprefix("Fake Ostrel router at ").strip() for _ in range(3)), daemon=True)
        reader.start()
        reader.join(30)
        assert not reader.is_alive(), "fewer than 3 routers told"
        assert len(set(urls)) == 3 and all(u.startswith("http://127.0.0.1:") for u in urls), urls
        for url in urls:
            status, _, _, _, body = get(url)
            assert status == 200 and len(json.loads(body)["backends"]) == 2
    finally:
        p.terminate()
        assert p.wait(timeout=30) == 0
