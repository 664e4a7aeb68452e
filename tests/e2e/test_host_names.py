"""International host names end to end through the program, natively and under Wine.

The program polls through a proxy on 127.0.0.1, so no name is looked up: with no proxy listening,
the failure line of the first poll names the request URL the program would connect to; with the
fake router as the proxy, its request line and Host header show the host that goes on the wire.
"""

from __future__ import annotations

import json

import pytest

from conftest import ROOT
from fake_router import FakeRouter, Reply
from test_status_client import unused_port

PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy",
                   "NO_PROXY")


def _reference_cases() -> list[tuple[str, str]]:
    """The reference cases whose host the mapping turns into an A-label."""
    cases = []
    for line in (ROOT / "tests" / "data" / "request-url.jsonl").read_text(encoding="utf-8").splitlines():
        case = json.loads(line)
        if "xn--" in case["expect"]:
            cases.append((case["base"], case["expect"]))
    return cases


# The router addresses that the operating systems' IDNA mapped otherwise.
ADDRESSES = [
    ("http://faß.de", "ok http://xn--fa-hia.de/router/status"),
    ("http://Straße.example", "ok http://xn--strae-oqa.example/router/status"),
    ("http://FAẞ.de", "ok http://xn--fa-hia.de/router/status"),
    ("http://ς.example", "ok http://xn--3xa.example/router/status"),
    ("http://a\u200db.example", "unparsable"),
    ("http://a\u200cb.example", "unparsable"),
    ("http://٣١a.example", "unparsable"),
    ("http://☃.net", "ok http://xn--n3h.net/router/status"),
    ("http://i❤.ws", "ok http://xn--i-7iq.ws/router/status"),
    ("http://ab--cé.example", "ok http://xn--ab--c-fsa.example/router/status"),
    ("http://-é.example", "ok http://xn----bga.example/router/status"),
    ("http://é-.example", "ok http://xn----9fa.example/router/status"),
    ("http://xn--ASCII-.example", "unparsable"),
    ("http://xn--xn--a--gua.pt", "unparsable"),
]


def first_poll_line(program, address: str, proxy: str) -> str:
    program.write_config(f"router_url = {json.dumps(address, ensure_ascii=False)}\n")
    for name in PROXY_VARIABLES:
        program.env.pop(name, None)
    program.env.update(http_proxy=proxy, https_proxy=proxy)
    with program.start([]) as run:
        out = run.out.wait_for(1, 60)
        err = run.err.wait_for(1, 60)
    assert out[:1] == [f"Watching Ostrel at {address}\n"]
    assert len(err) >= 1
    return err[0]  # failures go to standard error


@pytest.mark.parametrize("address, expect", _reference_cases() + ADDRESSES)
def test_failure_line_names_the_mapped_host(program, address, expect):
    line = first_poll_line(program, address, f"http://127.0.0.1:{unused_port()}")
    kind, _, url = expect.partition(" ")
    reason = {
        "ok": f"error sending request for url ({url})",
        "unparsable": "builder error",
        "no-host-or-scheme": f"builder error for url ({url})",
    }[kind]
    assert line == f"Router [{address}] status FAILED: request failed: {reason}\n"


def test_proxy_is_asked_for_the_mapped_host(program):
    with FakeRouter(Reply(status=503, reason="Service Unavailable", body=b"")) as proxy:
        line = first_poll_line(program, "http://Faß.de:4000", proxy.url)
        assert "HTTP 503 Service Unavailable" in line
        [req] = proxy.requests
    assert req.target == "http://xn--fa-hia.de:4000/router/status"
    assert ("Host", "xn--fa-hia.de:4000") in req.headers
