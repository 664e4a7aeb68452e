"""A background start of the exe (`--daemon` without a console, as the logon
task's start is once it has left its own) that refuses or cannot read its
file tells why in a balloon: an icon of its own for it, the line it writes as
the notice's text, and the icon leaves once the shell says the notice has
gone; the exit status and the line stay as they are. A start from a console
(cmd's, here on a terminal) shows its line there and adds no icon.

The notification area is the session's tests/tools/shell_probe (conftest's
WineSession), which prints each request and answers each notice at once
with NIN_BALLOONTIMEOUT.
"""

from __future__ import annotations

import os
import pty
import subprocess

import pytest

from conftest import WINE, Program, _windows_binary

TITLE = "Ostrel Tray stopped"


def shown(text: str) -> str:
    """A text as the probe prints it."""
    return text.replace("\\", "\\\\").replace("\n", "\\n")


@pytest.fixture
def shell(wine_session):
    if wine_session.shell is None:
        pytest.skip("no stand-in notification area in this Wine session")
    return wine_session.shell


def requests_after(shell, before: int, count: int) -> list[str]:
    return [line.rstrip("\r\n") for line in shell.wait_for(before + count, 30)[before:]]


@pytest.mark.parametrize("content, code, said", [
    ('router_url = "http://127.0.0.1:9"\nnotifications = no\n', 101,
     "Failed to parse config TOML: {path}, line 2, column 17: expected true or false for notifications, "
     "found `no`\n"),
    (None, 1,
     "Error: Configuration file not found at {path}.\n"
     "Please run the application interactively at least once without '--daemon' to complete setup.\n"),
], ids=["parse failure", "no file"])
def test_a_background_start_that_cannot_watch_tells_why_in_a_balloon(wine_session, shell, tmp_path, content, code,
                                                                      said):
    program = Program("wine", _windows_binary(), tmp_path, wine_session.env)
    if content is not None:
        program.write_config(content)
    line = said.format(path=program.shown_config_path)
    before = len(shell.texts())
    r = program.run(["--daemon"])
    assert (r.code, r.out, r.err) == (code, "", line)
    # The notice, the shell's answer, then the icon's leaving, all before the exit.
    assert requests_after(shell, before, 4) == [
        "add", f"info {TITLE}\t{shown(line.rstrip(chr(10)))}", "answer timeout", "delete"]


def test_a_start_from_a_console_shows_its_line_there_and_no_balloon(wine_session, shell, tmp_path):
    program = Program("wine", _windows_binary(), tmp_path, wine_session.env)
    program.write_config('router_url = "http://127.0.0.1:9"\nnotifications = no\n')
    exe = "Z:" + str(program.exe).replace("/", "\\")
    before = len(shell.texts())
    # cmd on a terminal: the console is the shell's, shared, not one of the program's own.
    leader, follower = pty.openpty()
    p = subprocess.Popen([WINE, "cmd", "/c", exe, "--daemon"], env=program.env, cwd=tmp_path, stdin=follower,
                         stdout=follower, stderr=follower, start_new_session=True)
    os.close(follower)
    seen = b""
    try:
        while chunk := os.read(leader, 4096):
            seen += chunk
    except OSError:  # the terminal's other end closed
        pass
    finally:
        os.close(leader)
    assert p.wait(timeout=60) == 101
    # The console draws the line at its width; the words are all there.
    assert b"Failed to parse config TOML: " in seen and b"found `no`" in seen, seen
    # A background start over another fault: the first requests since are its
    # own, so the console's start handed the shell nothing.
    program.write_config('router_url = "http://127.0.0.1:9"\nplain_icons = "yes"\n')
    r = program.run(["--daemon"])
    assert r.code == 101
    assert requests_after(shell, before, 4) == [
        "add", f"info {TITLE}\t{shown(r.err.rstrip(chr(10)))}", "answer timeout", "delete"]
