"""The status client end to end: fetch_probe, natively and under Wine, against the fake router.

fetch_probe comes from the folder OSTREL_NATIVE_TOOLS / OSTREL_WINDOWS_TOOLS
names, else from the tests/ folder beside OSTREL_NATIVE_BIN / OSTREL_WINDOWS_BIN,
else from build/linux-asan/tests and build/windows/tests.
"""

from __future__ import annotations

import os
import pathlib
import socket
import ssl
import struct
import subprocess
import threading
import time
from dataclasses import dataclass

import pytest

from conftest import ROOT, WINE, _require
from fake_router import HEAD_CUTS, FakeRouter, Reply, status_body

STATUS = "/router/status"


def _tool_dir(tools_env: str, bin_env: str, candidates: list[str]) -> pathlib.Path:
    """The tests/ folder of a build: named directly, beside the named program, or a default build."""
    if os.environ.get(tools_env):
        return pathlib.Path(os.environ[tools_env]).resolve()
    if os.environ.get(bin_env):
        return pathlib.Path(os.environ[bin_env]).resolve().parent / "tests"
    for name in candidates:
        p = ROOT / "build" / name / "tests"
        if p.is_dir():
            return p
    return ROOT / "build" / candidates[0] / "tests"


@dataclass
class Record:
    time: float  # time.monotonic() when the record was complete
    ok: bool
    text: str  # the error text, or the "ok ..." line with one "backend ..." line per entry


class Probe:
    """Runs fetch_probe with one status client for the whole run."""

    def __init__(self, kind: str, exe: pathlib.Path, env: dict):
        self.kind = kind
        self.exe = exe
        self.env = env

    def start(self, args: list[str]) -> subprocess.Popen:
        cmd = [str(self.exe), *args] if self.kind == "native" else [WINE, str(self.exe), *args]
        return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env)

    def records(self, *args: str, timeout: float = 120) -> tuple[list[Record], list[str], int, str]:
        """Records in arrival order, lines that are not records, exit code, stderr."""
        p = self.start(list(args))
        records, other = [], []
        try:
            while True:
                line = p.stdout.readline()
                if not line:
                    break
                line = line.decode("utf-8")
                if line.startswith("err "):
                    size = int(line[4:])
                    text = p.stdout.read(size + 1).decode("utf-8")
                    assert text.endswith("\n")
                    records.append(Record(time.monotonic(), False, text[:-1]))
                elif line.startswith("ok "):
                    n = int(line.split()[1].removeprefix("backends="))
                    lines = [line] + [p.stdout.readline().decode("utf-8") for _ in range(n)]
                    records.append(Record(time.monotonic(), True, "".join(lines)))
                else:
                    other.append(line)
            code = p.wait(timeout=timeout)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        return records, other, code, p.stderr.read().decode("utf-8", "replace")

    def fetch(self, base: str, *extra: str) -> Record:
        records, other, code, err = self.records(base, *extra)
        assert (code, other, err) == (0, [], "")
        assert len(records) == 1
        return records[0]


@pytest.fixture(params=["native", "wine"])
def probe(request) -> Probe:
    if request.param == "native":
        exe = _tool_dir("OSTREL_NATIVE_TOOLS", "OSTREL_NATIVE_BIN", ["linux-asan", "linux"]) / "fetch_probe"
        env = dict(os.environ, ASAN_OPTIONS="exitcode=99:detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1:exitcode=98")
    else:
        exe = _tool_dir("OSTREL_WINDOWS_TOOLS", "OSTREL_WINDOWS_BIN", ["windows"]) / "fetch_probe.exe"
    if not exe.exists():
        if _require():
            pytest.fail(f"{exe} missing")
        pytest.skip(f"{exe} not built")
    if request.param == "wine":
        env = dict(request.getfixturevalue("wine_env"))
    # Loopback only: no proxy of the environment may take the requests.
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env.pop(name, None)
    return Probe(request.param, exe, env)


def unused_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ok_record(backends, preferred=None) -> str:
    head = f"ok backends={len(backends)} healthy={sum(1 for b in backends if b[1])}"
    if preferred is not None:
        head += f" preferred={preferred}"
    lines = [head] + [f"backend {'healthy' if h else 'unhealthy'} {a} {u}" for (u, h, a) in backends]
    return "\n".join(lines) + "\n"


# ---- success ------------------------------------------------------------------

THREE = [("http://10.0.0.1:8000", True, 3), ("http://10.0.0.2:8000", False, 0),
         ("http://10.0.0.3:8000", True, 18446744073709551615)]


@pytest.mark.parametrize("backends, preferred", [([], None), (THREE, "http://10.0.0.2:8000")])
def test_success_and_the_request_sent(probe, router, backends, preferred):
    router.set(Reply(body=status_body(backends, preferred, ignored=[1, {"url": 5}])))
    rec = probe.fetch(router.url)
    assert rec.ok and rec.text == ok_record(backends, preferred)
    [req] = router.requests
    assert (req.method, req.target) == ("GET", STATUS)
    # Only Host and Accept: no User-Agent, no Accept-Encoding.
    assert req.headers == [("Host", f"127.0.0.1:{router.port}"), ("Accept", "*/*")]


def test_one_client_keeps_its_connection(probe, router):
    records, _, code, _ = probe.records(router.url, "3")
    assert code == 0 and [r.ok for r in records] == [True] * 3
    assert len(router.requests) == 3
    with router._lock:  # the router keeps every connection it accepted
        assert len(router._conns) == 1


# ---- status and body texts ------------------------------------------------------

def _utf16le_with_bom(text: str) -> bytes:
    return b"\xff\xfe" + text.encode("utf-16-le")


MULTIBYTE = "aé€😀" * 37 + "ab"  # 150 characters, 1 to 4 bytes each
HTML = "<!DOCTYPE html>\r\n<html>\n<body>" + "x" * 100 + "</body></html>\n"


@pytest.mark.parametrize("reply, expected", [
    (Reply(404, "Nope", b"Not found", "text/plain"), "HTTP 404 Not Found from {url} (Not found)"),
    (Reply(500, "Oops", b""), "HTTP 500 Internal Server Error from {url} ()"),
    (Reply(302, "Found", b"no location"), "HTTP 302 Found from {url} (no location)"),
    (Reply(204, "No Content", b""), "unexpected response from {url}: EOF while parsing a value at line 1 column 0 ()"),
    (Reply(200, "OK", b""), "unexpected response from {url}: EOF while parsing a value at line 1 column 0 ()"),
    (Reply(200, "OK", b"{}"), "unexpected response from {url}: missing field `backends` at line 1 column 2 ({})"),
    (Reply(200, "OK", HTML.encode(), "text/html"),
     "unexpected response from {url}: expected value at line 1 column 1 (" + HTML[:100] + ")"),
    (Reply(503, "X", MULTIBYTE.encode(), "text/plain; charset=utf-8"),
     "HTTP 503 Service Unavailable from {url} (" + MULTIBYTE[:100] + ")"),
    (Reply(404, "X", "café €5".encode("windows-1252"), "text/plain; charset=windows-1252"),
     "HTTP 404 Not Found from {url} (café €5)"),
    (Reply(404, "X", b"caf\xe9", "text/plain"), "HTTP 404 Not Found from {url} (caf\ufffd)"),
    # Legacy multi-byte bodies: an error takes one byte; a failed escape gives its bytes back.
    (Reply(404, "X", b"X\xff\x81\x4dA", "text/plain; charset=shift_jis"),
     "HTTP 404 Not Found from {url} (X\ufffd\uff40A)"),
    (Reply(404, "X", b"\x1b$B0!\x1b(A\x1b(J\\", "text/plain; charset=iso-2022-jp"),
     "HTTP 404 Not Found from {url} (\u4e9c\ufffd\ufffd\u00a5)"),
])
def test_response_texts(probe, router, reply, expected):
    router.set(reply)
    rec = probe.fetch(router.url)
    assert not rec.ok
    assert rec.text == expected.replace("{url}", router.url + STATUS)


@pytest.mark.parametrize("body, content_type", [
    (_utf16le_with_bom('{"backends": [{"url": "http://b\u00e9:1", "healthy": true, "active_requests": 2}]}'),
     "application/json"),
    ('{"backends": [{"url": "http://b\u00e9:1", "healthy": true, "active_requests": 2}]}'.encode("windows-1252"),
     "application/json; charset=windows-1252"),
])
def test_body_encodings(probe, router, body, content_type):
    router.set(Reply(body=body, content_type=content_type))
    assert probe.fetch(router.url).text == ok_record([("http://b\u00e9:1", True, 2)])


# ---- no request at all ------------------------------------------------------------

@pytest.mark.parametrize("base, expected", [
    ("127.0.0.1:{port}", "request failed: builder error"),
    ("localhost:{port}", "request failed: builder error for url (localhost:{port}/router/status)"),
    ("ftp://127.0.0.1:{port}", "request failed: builder error for url (ftp://127.0.0.1:{port}/router/status)"),
])
def test_unusable_base_sends_nothing(probe, router, base, expected):
    rec = probe.fetch(base.format(port=router.port))
    assert rec.text == expected.format(port=router.port)
    time.sleep(0.2)
    assert router.requests == []


# ---- transport failures --------------------------------------------------------------

def test_refused_connection(probe):
    url = f"http://127.0.0.1:{unused_port()}"
    rec = probe.fetch(url)
    assert rec.text == f"request failed: error sending request for url ({url}/router/status)"


def test_silent_server_fails_after_the_time_limit(probe, router):
    router.set(Reply(hang=True))
    rec = probe.fetch(router.url)
    assert rec.text == f"request failed: error sending request for url ({router.url}/router/status)"
    elapsed = rec.time - router.requests[0].time
    assert 2.9 <= elapsed < 4.5


@pytest.mark.parametrize("status", [200, 500])
def test_body_slower_than_the_time_limit(probe, router, status):
    router.set(Reply(status, body=status_body([]), trickle_body=(1, 0.5)))
    rec = probe.fetch(router.url)
    assert rec.text == "failed reading body: error decoding response body"
    assert 2.9 <= rec.time - router.requests[0].time < 4.5


@pytest.mark.parametrize("reply", [
    Reply(500, body=b"x" * 400, close_mid_body=True),
    Reply(200, body=status_body(THREE), close_mid_body=True),
    Reply(raw=b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\nzz\r\n", close=True),
])
def test_broken_body(probe, router, reply):
    router.set(reply)
    assert probe.fetch(router.url).text == "failed reading body: error decoding response body"


@pytest.mark.parametrize("point", HEAD_CUTS)
@pytest.mark.parametrize("end", ["close", "reset"])
@pytest.mark.parametrize("status, reason", [(200, "OK"), (503, "Service Unavailable")])
def test_head_cut_short(probe, router, point, end, status, reason):
    router.set(Reply(status, reason, status_body(THREE), cut_head=(point, end)))
    rec = probe.fetch(router.url)
    assert rec.text == f"request failed: error sending request for url ({router.url}/router/status)"


def test_untrusted_certificate(probe, self_signed):
    if probe.kind == "wine":
        pytest.skip("Wine's Schannel checks neither the chain nor the name of a server certificate")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*self_signed)
    listener = socket.create_server(("127.0.0.1", 0))
    handshakes = []

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            try:
                with context.wrap_socket(conn, server_side=True) as tls:
                    handshakes.append("done")
                    tls.recv(65536)
                    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"backends\":[]}")
            except (OSError, ssl.SSLError):
                handshakes.append("refused")

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        url = f"https://127.0.0.1:{listener.getsockname()[1]}"
        assert probe.fetch(url).text == f"request failed: error sending request for url ({url}/router/status)"
        assert handshakes and "done" not in handshakes
    finally:
        listener.close()


# ---- redirects -----------------------------------------------------------------------

def _chain(length: int):
    """/router/status -> /hop/1 -> ... -> /hop/<length>, which answers with a document."""
    def handler(req):
        n = 0 if req.target == STATUS else int(req.target.rsplit("/", 1)[1])
        if n < length:
            return Reply(302, "Found", b"moved", "text/plain", headers=[("Location", f"/hop/{n + 1}")])
        return Reply(body=status_body([("http://end:1", True, 0)]))
    return handler


def test_ten_redirects_are_followed(probe, router):
    router.set(_chain(10))
    assert probe.fetch(router.url).text == ok_record([("http://end:1", True, 0)])
    assert [r.target for r in router.requests] == [STATUS] + [f"/hop/{i}" for i in range(1, 11)]
    assert all(r.method == "GET" for r in router.requests)


def test_eleven_redirects_fail(probe, router):
    router.set(_chain(11))
    rec = probe.fetch(router.url)
    assert rec.text == f"request failed: error following redirect for url ({router.url}/hop/10)"
    assert len(router.requests) == 11


def test_redirect_to_another_scheme_is_refused(probe, router):
    router.set(Reply(301, "Moved", b"", headers=[("Location", "FTP://Files.Example/pub/x")]))
    rec = probe.fetch(router.url)
    assert rec.text == "request failed: builder error for url (ftp://files.example/pub/x)"
    assert len(router.requests) == 1


def test_redirect_to_a_silent_address(probe, router):
    target = f"http://127.0.0.1:{unused_port()}/elsewhere"
    router.set(Reply(307, "Temporary Redirect", b"", headers=[("Location", target)]))
    rec = probe.fetch(router.url)
    assert rec.text == f"request failed: error sending request for url ({target})"


# ---- proxies -----------------------------------------------------------------------------

VIA_PROXY = [("http://via-proxy:1", True, 0)]


@pytest.fixture
def proxy():
    with FakeRouter(Reply(body=status_body(VIA_PROXY))) as p:
        yield p


def test_proxy_environment_variable(probe, proxy):
    probe.env["http_proxy"] = proxy.url
    silent = f"http://127.0.0.1:{unused_port()}"
    assert probe.fetch(silent).text == ok_record(VIA_PROXY)
    [req] = proxy.requests
    assert (req.method, req.target) == ("GET", silent + STATUS)


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


@pytest.fixture
def windows_proxy_settings(probe):
    """Writes the Internet Settings' manual proxy into the Wine prefix, removed afterwards."""
    if probe.kind == "native":
        pytest.skip("Windows Internet Settings")

    def reg(*args):
        subprocess.run([WINE, "reg", *args], env=probe.env, capture_output=True, timeout=60, check=True)

    def apply(proxy_list: str, bypass: str, script: str = ""):
        # The layout Windows keeps: magic, counter, flags (direct, manual proxy 2,
        # auto-config script 4), then length-prefixed proxy list, bypass list
        # and script address.
        flags = 0x1 | (0x2 if proxy_list else 0) | (0x4 if script else 0)
        blob = struct.pack("<III", 0x46, 1, flags)
        for text in (proxy_list, bypass, script):
            blob += struct.pack("<I", len(text)) + text.encode()
        reg("add", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
            "/d", (blob + bytes(32)).hex(), "/f")

    yield apply
    subprocess.run([WINE, "reg", "delete", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/f"],
                   env=probe.env, capture_output=True, timeout=60)


def test_windows_manual_proxy_and_its_bypass_list(probe, router, proxy, windows_proxy_settings):
    router.set(Reply(body=status_body([("http://direct:1", True, 0)])))
    windows_proxy_settings(f"ftp=127.0.0.1:1;http=127.0.0.1:{proxy.port}", "*.corp;10.*")
    assert probe.fetch(router.url).text == ok_record(VIA_PROXY)
    assert [r.target for r in proxy.requests] == [router.url + STATUS]

    windows_proxy_settings(f"http=127.0.0.1:{proxy.port}", "<local>;127.*")
    assert probe.fetch(router.url).text == ok_record([("http://direct:1", True, 0)])
    assert len(proxy.requests) == 1 and len(router.requests) == 1

    # A proxy environment variable wins over the Internet Settings.
    windows_proxy_settings(f"http=127.0.0.1:{unused_port()}", "")
    probe.env["http_proxy"] = proxy.url
    assert probe.fetch(router.url).text == ok_record(VIA_PROXY)


def test_windows_local_bypass_goes_direct_for_intranet_names_and_loopback(probe, router, proxy,
                                                                          windows_proxy_settings):
    router.set(Reply(body=status_body([("http://direct:1", True, 0)])))
    # "localhost" stands for an intranet name such as http://ostrel:4000: it has no dot.
    intranet = f"http://localhost:{router.port}"
    windows_proxy_settings(f"127.0.0.1:{proxy.port}", "")
    assert probe.fetch(intranet).text == ok_record(VIA_PROXY)
    assert len(proxy.requests) == 1

    windows_proxy_settings(f"127.0.0.1:{proxy.port}", "*.corp.example;<local>")
    assert probe.fetch(intranet).text == ok_record([("http://direct:1", True, 0)])
    assert probe.fetch(router.url).text == ok_record([("http://direct:1", True, 0)])  # loopback
    # A name with a dot is no local address: still through the proxy.
    assert probe.fetch("http://router.lan.example:4000").text == ok_record(VIA_PROXY)
    assert [r.target for r in proxy.requests][1:] == ["http://router.lan.example:4000" + STATUS]
    assert len(router.requests) == 2


def test_windows_auto_config_that_never_answers_costs_no_poll(probe, router, windows_proxy_settings):
    """A script server that hangs: each poll still meets its deadline (direct), one download only."""
    router.set(Reply(body=status_body([("http://direct:1", True, 0)])))
    with FakeRouter(Reply(hang=True)) as script_server:
        windows_proxy_settings("", "", f"http://127.0.0.1:{script_server.port}/proxy.pac")
        records, other, code, err = probe.records(router.url, "3")
        assert (other, code, err) == ([], 0, "")
        assert [r.text for r in records] == [ok_record([("http://direct:1", True, 0)])] * 3
        assert [r.target for r in script_server.requests] == ["/proxy.pac"]

        # A quit while a poll waits for the discovery ends that poll as a quit.
        records, other, code, err = probe.records(router.url, "--quit-after-ms", "300")
        assert (records, other, code, err) == ([], ["exit 0\n"], 0, "")


def proxy_lookups(probe) -> callable:
    """Has Wine trace WinHTTP; gives the count of WinHttpGetProxyForUrl calls in a run's error text.

    Wine keeps a downloaded script for the process, so the script server alone
    cannot tell how often the program asks."""
    probe.env["WINEDEBUG"] = "-all,trace+winhttp"

    def count(err: str) -> int:
        return sum(":WinHttpGetProxyForUrl " in line for line in err.splitlines())
    return count


def test_windows_auto_config_answer_is_kept(probe, router, proxy, windows_proxy_settings):
    """A script that names the proxy: the first poll already goes through it, and it is asked once."""
    pac = f'function FindProxyForURL(url, host) {{ return "PROXY 127.0.0.1:{proxy.port}"; }}'.encode()
    with FakeRouter(Reply(body=pac, content_type="application/x-ns-proxy-autoconfig")) as script_server:
        windows_proxy_settings("", "", f"http://127.0.0.1:{script_server.port}/proxy.pac")
        lookups = proxy_lookups(probe)
        records, other, code, err = probe.records(router.url, "5", "--pause-ms", "500")
        assert (other, code) == ([], 0)
        assert [r.text for r in records] == [ok_record(VIA_PROXY)] * 5
        assert [r.target for r in script_server.requests] == ["/proxy.pac"]
        assert router.requests == []
        assert lookups(err) == 1


@pytest.mark.slow
def test_windows_failed_auto_config_is_tried_again_after_30_seconds(probe, router, windows_proxy_settings):
    router.set(Reply(body=status_body([("http://direct:1", True, 0)])))
    with FakeRouter(Reply(404, "Not Found", b"none")) as script_server:
        windows_proxy_settings("", "", f"http://127.0.0.1:{script_server.port}/proxy.pac")
        lookups = proxy_lookups(probe)
        # Polls for about 36 seconds: the failure is kept 30 of them, then sought once more.
        records, other, code, err = probe.records(router.url, "60", "--pause-ms", "600", timeout=180)
        assert (other, code) == ([], 0)
        assert [r.text for r in records] == [ok_record([("http://direct:1", True, 0)])] * 60
        assert script_server.requests
        assert lookups(err) == 2


# ---- quitting (the tray's WM_QUIT) and soak -----------------------------------------------

def test_quit_during_a_request_ends_it_promptly(probe, router):
    if probe.kind == "native":
        pytest.skip("a quit request exists only on Windows")
    router.set(Reply(hang=True))
    records, other, code, err = probe.records(router.url, "--quit-after-ms", "500")
    ended = time.monotonic()
    assert (records, other, code, err) == ([], ["exit 0\n"], 0, "")
    # "exit 0" instead of a failure record shows the quit ended the request;
    # curl looks at the quit about once a second, and Wine's start and
    # teardown add to that on a loaded machine: the bound only rules out a
    # request that hung on far past its 3-second limit.
    assert ended - router.requests[0].time < 6.0


def test_thousand_requests_through_one_client(probe, router):
    if probe.kind == "wine":
        pytest.skip("the leak check needs the sanitizer build")
    cycle = [Reply(body=status_body(THREE)), Reply(404, "X", b"Not found"),
             Reply(200, body=b"x" * 64, close_mid_body=True)]
    count = {"n": 0}

    def handler(req):
        count["n"] += 1
        return cycle[count["n"] % len(cycle)]

    router.set(handler)
    refused = f"http://127.0.0.1:{unused_port()}"
    # Per round of three: two to the router, one refused.
    records, other, code, err = probe.records(router.url, router.url, refused, "1000", timeout=300)
    assert (other, code, err) == ([], 0, "")
    assert len(records) == 1000
    texts = {r.text for r in records}
    assert texts == {ok_record(THREE), f"HTTP 404 Not Found from {router.url}/router/status (Not found)",
                     "failed reading body: error decoding response body",
                     f"request failed: error sending request for url ({refused}/router/status)"}
