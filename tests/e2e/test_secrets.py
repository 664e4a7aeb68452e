"""A password in the router address: the requests carry it, no byte of output shows it.

Both builds, against a router behind HTTP Basic authentication that answers
401 to any request without the right Authorization header.
"""

from __future__ import annotations

import socket

from fake_router import BasicAuth, FakeRouter, Reply, status_body
from fake_tools import LOGON_QUESTION

PASSWORD = "s3cret-Pa55"
OTHER_PASSWORD = "hunter2-other"
ONE = status_body([("http://b1", True, 0)])


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def assert_no_secret(*streams: bytes) -> None:
    for data in streams:
        assert PASSWORD.encode() not in data and OTHER_PASSWORD.encode() not in data, data


def test_watch_uses_the_password_and_never_shows_it(program):
    auth = BasicAuth("admin", PASSWORD, Reply(body=ONE))
    with FakeRouter(auth) as router:
        url = f"http://admin:{PASSWORD}@127.0.0.1:{router.port}"
        shown = f"http://admin:***@127.0.0.1:{router.port}"
        config = f'router_url = "{url}"\n'
        program.write_config(config)
        with program.start([]) as run:
            assert run.out.wait_for(2, 30) == [f"Watching Ostrel at {shown}\n", f"Router [{shown}] status OK\n"]
            assert auth.refused == 0  # the first request already carried the credentials

            # A failing poll quotes the request URL, masked.
            auth.inner = Reply(status=503, reason="Service Unavailable", body=b"down", content_type="text/plain")
            assert run.err.wait_for(1, 15) == [
                f"Router [{shown}] status FAILED: HTTP 503 Service Unavailable from {shown}/router/status (down)\n"]

            # A redirect to an address with a password of its own: that one is masked too.
            port = closed_port()
            target = f"http://other:{OTHER_PASSWORD}@127.0.0.1:{port}/elsewhere"
            auth.inner = Reply(status=302, reason="Found", headers=[("Location", target)])
            assert run.err.wait_for(2, 15)[1] == (
                f"Router [{shown}] status FAILED: request failed: error sending request for url "
                f"(http://other:***@127.0.0.1:{port}/elsewhere)\n")

            auth.inner = Reply(body=ONE)
            assert run.out.wait_for(3, 15)[2] == f"Router [{shown}] status OK\n"
        out = "".join(run.out.texts()).encode()
        err = "".join(run.err.texts()).encode()
    assert_no_secret(out, err)
    assert program.config_file.read_text() == config  # the file keeps the address as written


def test_wrong_password_is_refused_and_the_failure_is_masked(program):
    with FakeRouter(BasicAuth("admin", PASSWORD, Reply(body=ONE))) as router:
        url = f"http://admin:{OTHER_PASSWORD}@127.0.0.1:{router.port}"
        shown = f"http://admin:***@127.0.0.1:{router.port}"
        program.write_config(f'router_url = "{url}"\n')
        with program.start([]) as run:
            err = run.err.wait_for(1, 30)
            assert run.out.wait_for(1, 5) == [f"Watching Ostrel at {shown}\n"]
        out = "".join(run.out.texts()).encode()
    assert err == [f"Router [{shown}] status FAILED: HTTP 401 Unauthorized from {shown}/router/status (who are you?)\n"]
    assert_no_secret(out, "".join(err).encode())


def test_wizard_tests_the_address_with_its_password_and_shows_it_masked(program):
    with FakeRouter(BasicAuth("admin", PASSWORD, Reply(body=ONE))) as router:
        typed = f"admin:{PASSWORD}@127.0.0.1:{router.port}"
        url = f"http://{typed}"
        shown = f"http://admin:***@127.0.0.1:{router.port}"
        expected_out = (
            f"No configuration file found at {program.shown_config_path}.\n"
            "--- Ostrel Tray Setup Wizard ---\n"
            "Enter router backend address [e.g., 192.168.1.50:4000]: "
            f"Testing {shown}/router/status ... OK (1 backend(s) reported)\n"
            f"\nConfiguration successfully saved to {program.shown_config_path}\n\n"
            + LOGON_QUESTION[program.kind]
            + f"Watching Ostrel at {shown}\n"
            f"Router [{shown}] status OK\n")
        with program.start([], input=f"{typed}\nn\n".encode()) as run:
            run.popen.stdin.close()
            out = "".join(run.out.wait_for(expected_out.count("\n"), 30))
            assert run.popen.poll() is None
        err = "".join(run.err.texts())
    assert out == expected_out
    assert err == ""
    assert_no_secret(out.encode())
    assert program.config_file.read_text() == f'router_url = "{url}"\n'
