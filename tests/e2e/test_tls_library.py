"""OpenSSL on the native build: loaded only for a request that may use TLS, and
a poll that fails like any TLS failure when it cannot be loaded.

The program's mappings (/proc/<pid>/maps) tell whether libssl and libcrypto
are loaded. A router over https is trusted by the program in a private mount
namespace, where the test's certificate stands in for Debian's certificate
store; a libssl.so.3 that is no library, found first through
LD_LIBRARY_PATH, stands for one that cannot be loaded.
"""

from __future__ import annotations

import pathlib
import socket
import ssl
import subprocess
from dataclasses import dataclass

import pytest

from conftest import Running
from fake_router import FakeRouter, Reply, status_body

HEALTHY = Reply(body=status_body([("http://b1", True, 0)]))
STORE = "/etc/ssl/certs/ca-certificates.crt"
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy",
                   "NO_PROXY")


@dataclass
class Case:
    route: str  # "http", "https", "redirect" (http to https) or "proxy" (http through an https proxy)
    loadable: bool  # libssl.so.3 can be loaded
    ok: bool  # the poll succeeds; else it fails naming the address that the program asked for
    maps_tls: bool


CASES = [
    Case("http", True, True, False),
    Case("https", True, True, True),
    Case("redirect", True, True, True),
    Case("https", False, False, False),
    Case("redirect", False, False, False),
    Case("proxy", False, False, False),
]


def tls_mapped(pid: int) -> set[str]:
    maps = pathlib.Path(f"/proc/{pid}/maps").read_text()
    return {name for name in ("libssl.so", "libcrypto.so") if name in maps}


def private_mounts_work() -> bool:
    try:
        return subprocess.run(["unshare", "-rm", "true"], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


@pytest.mark.parametrize("case", CASES, ids=lambda c: f"{c.route}-{'loadable' if c.loadable else 'unloadable'}")
def test_openssl_is_loaded_for_tls_only(native, self_signed, tmp_path, case):
    trusted = case.loadable and case.route != "http"
    if trusted and not private_mounts_work():
        pytest.skip("no private mount namespace (unshare -rm) to trust the test's certificate in")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*self_signed)
    env = dict(native.env)
    for name in PROXY_VARIABLES:
        env.pop(name, None)
    proxy = socket.create_server(("127.0.0.1", 0))  # connections wait in its backlog
    with FakeRouter(HEALTHY, tls=context) as secure, FakeRouter(HEALTHY) as plain, proxy:
        if case.route == "https":
            url, watched = secure.url, secure
        else:
            url, watched = plain.url, plain
        if case.route == "redirect":
            plain.set(Reply(302, "Found", b"", None, headers=[("Location", f"{secure.url}/router/status")]))
            watched = secure if case.ok else plain
        if case.route == "proxy":
            env["http_proxy"] = f"https://127.0.0.1:{proxy.getsockname()[1]}"
        if not case.loadable:
            broken = tmp_path / "lib"
            broken.mkdir()
            (broken / "libssl.so.3").write_text("not a library\n")
            env["LD_LIBRARY_PATH"] = str(broken)
        native.write_config(f'router_url = "{url}"\n')
        command = [str(native.exe)]
        if trusted:
            command = ["unshare", "-rm", "sh", "-c", f'mount --bind "$0" {STORE} && exec "$@"', self_signed[0],
                       *command]
        popen = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=env, cwd=native.tmp)
        failed = f"Router [{url}] status FAILED: request failed: error sending request for url ({url}/router/status)\n"
        with Running(popen) as run:
            if case.ok:
                assert run.out.wait_for(2, 20) == [f"Watching Ostrel at {url}\n", f"Router [{url}] status OK\n"]
            else:
                assert run.err.wait_for(1, 20) == [failed]
            # The program polls on: a further request arrives.
            if case.ok or case.route == "redirect":
                assert watched.wait_for_requests(2, 20)
            assert tls_mapped(popen.pid) == ({"libssl.so", "libcrypto.so"} if case.maps_tls else set())
            assert popen.poll() is None
            assert run.err.texts() == ([] if case.ok else [failed])
