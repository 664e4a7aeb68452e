"""The watch loop's console lines and timing, on the native build."""

from __future__ import annotations

import socket
import time

from fake_router import FakeRouter, Reply, status_body

HEALTHY = Reply(body=status_body([("http://b1", True, 0), ("http://b2", True, 2)], preferred="http://b1"))
ONE_OFFLINE = Reply(body=status_body([("http://b1", True, 0), ("http://b2", False, 0)], preferred="http://b1"))


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(native, url: str):
    native.write_config(f'router_url = "{url}"\n')
    return native.start([])


def settle(router: FakeRouter, more: int, timeout: float = 20) -> None:
    """Waits until the program has made `more` further requests."""
    assert router.wait_for_requests(len(router.requests) + more, timeout)


def failed_prefix(url: str) -> str:
    return f"Router [{url}] status FAILED: "


def test_unreachable_from_the_start_then_back(native):
    port = free_port()
    url = f"http://127.0.0.1:{port}"
    with start(native, url) as run:
        assert run.out.wait_for(1, 10) == [f"Watching Ostrel at {url}\n"]
        err = run.err.wait_for(1, 10)
        assert len(err) == 1 and err[0].startswith(failed_prefix(url)) and err[0].endswith("\n")
        # Two more refused polls (2 s apart) write nothing.
        time.sleep(4.5)
        assert run.err.texts() == err
        with FakeRouter(HEALTHY, port=port) as router:
            assert run.out.wait_for(2, 10)[1] == f"Router [{url}] status OK\n"
            settle(router, 3)
        assert run.out.texts() == [f"Watching Ostrel at {url}\n", f"Router [{url}] status OK\n"]
        assert run.err.texts() == err
        assert run.popen.poll() is None  # a failed poll never ends the loop


def test_failure_text_changing_writes_a_line_per_change(native, router):
    router.set(Reply(status=500, reason="Internal Server Error", body=b"boom", content_type="text/plain"))
    with start(native, router.url) as run:
        first = run.err.wait_for(1, 10)
        settle(router, 2)
        router.set(Reply(status=404, reason="Not Found", body=b"gone", content_type="text/plain"))
        second = run.err.wait_for(2, 10)
        settle(router, 2)
        router.set(Reply(status=500, reason="Internal Server Error", body=b"boom", content_type="text/plain"))
        third = run.err.wait_for(3, 10)
        settle(router, 2)
        lines = run.err.texts()
    assert len(lines) == 3, lines
    assert all(line.startswith(failed_prefix(router.url)) for line in lines)
    assert lines[0] != lines[1] and "500" in lines[0] and "404" in lines[1]
    assert lines[2] == lines[0]  # back to the first text: it differs from the last logged one
    assert first == lines[:1] and second == lines[:2] and third == lines
    assert run.out.texts() == [f"Watching Ostrel at {router.url}\n"]


def test_backend_going_offline_writes_no_line(native, router):
    router.set(HEALTHY)
    with start(native, router.url) as run:
        assert run.out.wait_for(2, 10)[1] == f"Router [{router.url}] status OK\n"
        router.set(ONE_OFFLINE)
        settle(router, 2)
        router.set(Reply(body=status_body([])))
        settle(router, 2)
        assert run.out.texts() == [f"Watching Ostrel at {router.url}\n", f"Router [{router.url}] status OK\n"]
        assert run.err.texts() == []


def test_router_that_never_answers(native, router):
    router.set(Reply(hang=True))
    with start(native, router.url) as run:
        assert router.wait_for_requests(3, 20)
        err = run.err.wait_for(1, 1)
        times = router.request_times()[:3]
    assert len(err) == 1 and err[0].startswith(failed_prefix(router.url))
    line_time = run.err.lines[0][0]
    # The request gives up after 3 s; the line comes at once, then 2 s of pause.
    assert 2.8 <= line_time - times[0] <= 3.6
    assert 1.95 <= times[1] - line_time <= 2.6
    for a, b in zip(times, times[1:]):
        assert 4.95 <= b - a <= 5.8, times


def test_first_request_right_after_the_watching_line(native, router):
    router.set(HEALTHY)
    with start(native, router.url) as run:
        out = run.out.wait_for(2, 10)
        assert out[0] == f"Watching Ostrel at {router.url}\n"
        watching_time = run.out.lines[0][0]
        first_request = router.request_times()[0]
        assert abs(first_request - watching_time) < 0.5
        settle(router, 1)
        times = router.request_times()
    # A quick router still gets a full 2-second pause between polls.
    assert 1.95 <= times[1] - times[0] <= 2.6
    assert all(r.target == "/router/status" and r.method == "GET" for r in router.requests)


def test_lines_show_the_configured_address(native, router):
    # A trailing slash stays in the lines; the request goes to "//router/status".
    url = router.url + "/"
    router.set(Reply(status=503, reason="Service Unavailable", body=b"", content_type=None))
    with start(native, url) as run:
        out = run.out.wait_for(1, 10)
        err = run.err.wait_for(1, 10)
        router.set(HEALTHY)
        ok = run.out.wait_for(2, 10)
    assert out == [f"Watching Ostrel at {url}\n"]
    assert err[0].startswith(f"Router [{url}] status FAILED: ")
    assert ok[1] == f"Router [{url}] status OK\n"
    assert router.requests[0].target == "//router/status"
