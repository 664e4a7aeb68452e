"""The setup wizard's dialogue, byte for byte, through to the watch loop it hands over to."""

from __future__ import annotations

import socket
import time
from dataclasses import dataclass
from typing import Optional

import pytest

from fake_router import FakeRouter, Reply, status_body
from fake_tools import AUTOSTART_CREATED, AUTOSTART_HEADER, HEADER, LOGON_QUESTION, Staged, entry_file

BANNER = "--- Ostrel Tray Setup Wizard ---\n"
ASK_ADDRESS = "Enter router backend address [e.g., 192.168.1.50:4000]: "
NO_ADDRESS = "Error: You must provide the router backend address.\n"
THREE = [("http://10.0.0.1:8000", True, 0), ("http://10.0.0.2:8000", True, 4), ("http://10.0.0.3:8000", False, 0)]


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@dataclass
class Case:
    router: str  # "three", "none" (an empty list) or "down" (nothing listening)
    typed: str  # the address line, {port} filled in
    answer: Optional[bytes]  # the second line; None closes the input there
    install: bool
    configure: bool = False  # run with --configure over an existing file


CASES = {
    "healthy-3-backends": Case("three", "127.0.0.1:{port}", b"n\n", False),
    "healthy-0-backends": Case("none", "  http://127.0.0.1:{port}//  ", b"\n", False),
    "nothing-listening": Case("down", "127.0.0.1:{port}", b"no\n", False),
    "configure-replaces-after-failed-test": Case("down", "http://127.0.0.1:{port}/", b"ok\n", False, True),
    "configure-healthy": Case("three", "127.0.0.1:{port}", b"1\n", False, True),
    "answer-y": Case("three", "127.0.0.1:{port}", b"y\n", True),
    "answer-Y": Case("none", "127.0.0.1:{port}", b"Y\r\n", True),
    "answer-yes": Case("three", "127.0.0.1:{port}", b"  yes \n", True),
    "answer-YES": Case("down", "127.0.0.1:{port}", b"YES\n", True, True),
    "answer-yep-no-newline": Case("three", "127.0.0.1:{port}", b"yep", True),
    "answer-end-of-input": Case("three", "127.0.0.1:{port}", None, False),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_wizard_saves_offers_the_task_and_watches(program, tmp_path, case):
    # Windows creates the logon task, the Linux build its autostart entry (no tool).
    native = program.kind == "native"
    staged = Staged(program, tmp_path, "ostrel-tray", "app", ("systemctl",) if native else ("schtasks", "PowerShell"))
    staged.answer("systemctl" if native else "schtasks", 0)
    ask = LOGON_QUESTION[program.kind]
    if native:
        installed = AUTOSTART_HEADER.format(exe=staged.shown_exe) + AUTOSTART_CREATED.format(entry=entry_file(program))
    else:
        installed = HEADER.format(exe=staged.shown_exe) + "Created task: Ostrel Tray\n"
    if case.configure:
        program.write_config('router_url = "http://old.example:1"\n')
    body = status_body(THREE if case.router == "three" else [], preferred="http://10.0.0.1:8000")
    with FakeRouter(Reply(body=body)) as router:
        port = router.port if case.router != "down" else closed_port()
        if case.router == "down":
            router.close()
        url = f"http://127.0.0.1:{port}"
        typed = case.typed.format(port=port).encode()
        stdin = typed + b"\n" + (case.answer or b"")

        if case.router == "down":
            error = f"request failed: error sending request for url ({url}/router/status)"
            tested = f"failed: {error}\nSaving the address anyway; the tray will keep retrying.\n"
            first_poll_out, first_poll_err = "", f"Router [{url}] status FAILED: {error}\n"
        else:
            tested = f"OK ({3 if case.router == 'three' else 0} backend(s) reported)\n"
            first_poll_out, first_poll_err = f"Router [{url}] status OK\n", ""
        expected_out = (
            ("" if case.configure else f"No configuration file found at {program.shown_config_path}.\n")
            + BANNER + ASK_ADDRESS + f"Testing {url}/router/status ... " + tested
            + f"\nConfiguration successfully saved to {program.shown_config_path}\n\n" + ask
            + (installed if case.install else "")
            + f"Watching Ostrel at {url}\n" + first_poll_out)

        with program.start(["--configure"] if case.configure else [], input=stdin) as running:
            running.popen.stdin.close()
            out = "".join(running.out.wait_for(expected_out.count("\n"), timeout=30))
            err = "".join(running.err.wait_for(first_poll_err.count("\n"), timeout=10))
            assert running.popen.poll() is None, "the watch loop keeps running"
        assert out == expected_out
        assert err == first_poll_err
        assert program.config_file.read_bytes() == f'router_url = "{url}"\n'.encode()
        calls = staged.calls()
        if native:
            assert calls == []
            assert entry_file(program).exists() == case.install
        else:
            assert len(calls) == (1 if case.install else 0)
            if case.install:
                staged.check_create_call(calls[0])
        if case.router != "down":
            assert [r.target for r in router.requests][:1] == ["/router/status"]


@pytest.mark.parametrize("stdin", [b"\n", b" \t \r\n", b"\xc2\xa0\xe3\x80\x80\n", b""],
                         ids=["empty", "blanks", "unicode-blanks", "closed"])
@pytest.mark.parametrize("configure", [False, True], ids=["first-run", "configure"])
def test_no_address_aborts_with_exit_1_and_saves_nothing(program, stdin, configure):
    if configure:
        program.write_config('router_url = "http://old.example:1"\n')
    r = program.run(["--configure"] if configure else [], input=stdin, timeout=60)
    assert r.code == 1
    head = "" if configure else f"No configuration file found at {program.shown_config_path}.\n"
    assert r.out == head + BANNER + ASK_ADDRESS
    assert r.err == NO_ADDRESS
    assert program.config_dir.is_dir()
    if configure:
        assert program.config_file.read_text() == 'router_url = "http://old.example:1"\n'
    else:
        assert list(program.config_dir.iterdir()) == []


def test_input_that_is_not_utf8_is_unrecoverable(program):
    r = program.run([], input=b"127.0.0.1:\xff\n")
    assert r.code == 101
    assert r.out.endswith(ASK_ADDRESS)
    assert r.err.startswith("Failed to read from standard input: ") and r.err.endswith("\n")
    assert not program.config_file.exists()


@pytest.mark.parametrize("old,new_tail", [
    ('router_url = "http://old.example:1"\nnotifications = false\nother = 1\n', "notifications = false\n"),
    ("notifications = true\n[t]\nx = 2\n", "notifications = true\n"),
    ('router_url = "http://old.example:1"\nnotifications = "no"\n', ""),
    ('plain_icons = true\nrouter_url = "http://old.example:1"\nnotifications = false\n',
     "notifications = false\nplain_icons = true\n"),
], ids=["off-kept", "on-kept-from-a-file-without-address", "not-a-boolean-dropped", "plain-icons-kept"])
def test_configure_keeps_the_switches_and_writes_no_other_key(program, router, old, new_tail):
    program.write_config(old)
    stdin = f"{router.url}\nn\n".encode()
    with program.start(["--configure"], input=stdin) as running:
        running.popen.stdin.close()
        # The prompts share their lines with what follows them.
        end = time.monotonic() + 30
        while f"Watching Ostrel at {router.url}\n" not in "".join(running.out.texts()):
            assert time.monotonic() < end, running.out.texts()
            time.sleep(0.1)
    assert program.config_file.read_text() == f'router_url = "{router.url}"\n' + new_tail
