"""The Linux build's logon start: the systemd user service ostrel-tray.service.

systemctl is a copy of tests/tools/fake_tool first on PATH, answering per verb
(systemctl.<verb>.exit); the unit file is read back under systemd's own rules
(systemd-analyze verify) and by a reader of those rules written here.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import socket
import subprocess
import time

import pytest

from fake_tools import ENABLE, RELOAD, SERVICE_CREATED, SERVICE_HEADER, UNIT, Staged, unit_file

NOT_FOUND = "No such file or directory (os error 2)"
START_ARGS = ["--user", "start", UNIT]
DISABLE = ["--user", "disable", "--now", UNIT]
STARTING = "Starting systemd user service 'ostrel-tray.service' ...\n"
REMOVING = "Removing systemd user service 'ostrel-tray.service' ...\n"
HINT = "Hint: Run manually:\n    systemctl --user daemon-reload && systemctl --user enable ostrel-tray.service\n"
HOSTILE_FOLDER = "My Apps 'single' \"double\" $HOME ${PATH} 100% `id` \\back \u00dcn\u00efc\u00f6d\u00e9 \u0417\u0434 \u2019"


@pytest.fixture
def stage(program, tmp_path):
    if program.kind != "native":
        pytest.skip("the systemd user service belongs to the Linux build")

    def make(exe_name="install_task_probe", folder="app", tools=("systemctl",)):
        staged = Staged(program, tmp_path, exe_name, folder, tools)
        if not tools:
            program.env["PATH"] = str(staged.tools_dir)  # no systemctl anywhere on it
        return staged
    return make


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- systemd's reading of ExecStart, for the read-back ------------------------

C_ESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v", "s": " ",
             "\\": "\\", '"': '"', "'": "'"}


def exec_start_words(value: str) -> list[bytes]:
    """Splits like systemd: blanks between words, double or single quotes, C escapes (\\xNN a raw byte)."""
    words, i = [], 0
    while i < len(value):
        while i < len(value) and value[i] in " \t":
            i += 1
        if i == len(value):
            break
        word, quote = bytearray(), None
        while i < len(value):
            c = value[i]
            if quote is None and c in " \t":
                break
            if c in "\"'" and quote in (None, c):
                quote = None if quote else c
                i += 1
            elif c == "\\":
                e = value[i + 1]
                if e == "x":
                    word.append(int(value[i + 2:i + 4], 16))
                    i += 4
                else:
                    word += C_ESCAPES[e].encode()
                    i += 2
            else:
                word += c.encode()
                i += 1
        assert quote is None, f"unterminated quote in {value!r}"
        words.append(bytes(word))
    return words


def read_exec_start(unit: str) -> list[bytes]:
    """The argv that systemd runs: specifiers (only %% here) in every word, $$ in the arguments."""
    lines = [line for line in unit.splitlines() if line.startswith("ExecStart=")]
    assert len(lines) == 1
    words = exec_start_words(lines[0][len("ExecStart="):])
    assert b"%" not in b"".join(w.replace(b"%%", b"") for w in words), "a specifier would be expanded"
    args = [w.replace(b"%%", b"%") for w in words]
    for w in args[1:]:
        assert b"$" not in w.replace(b"$$", b""), "a variable would be expanded"
    return [args[0]] + [w.replace(b"$$", b"$") for w in args[1:]]


def systemd_verify(unit: pathlib.Path, tmp: pathlib.Path) -> subprocess.CompletedProcess:
    runtime = tmp / "runtime"
    runtime.mkdir(mode=0o700, exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp), "XDG_RUNTIME_DIR": str(runtime)}
    return subprocess.run(["systemd-analyze", "verify", "--user", str(unit)], capture_output=True, text=True,
                          env=env, timeout=120)


# ---- install -----------------------------------------------------------------

@pytest.mark.parametrize("answers, out_tail, err, sent", [
    ({}, SERVICE_CREATED, "", [RELOAD, ENABLE]),
    ({"enable": (0, b"  enabled \xff\n", b"Created symlink ...\n")}, SERVICE_CREATED + "systemctl output: enabled \ufffd\n",
     "", [RELOAD, ENABLE]),
    ({"daemon-reload": (1, b"out\n", b"Failed to connect to bus: No medium found\n")}, "",
     "Failed to reload the systemd user manager (exit exit code: 1):\nout\nFailed to connect to bus: No medium found\n\n"
     + HINT, [RELOAD]),
    ({"enable": (1, b"", b"")}, "", "Failed to enable the systemd user service (exit exit code: 1):\n\n" + HINT,
     [RELOAD, ENABLE]),
], ids=["ok", "ok-with-output", "reload-fails", "enable-fails"])
def test_install_writes_the_unit_then_reloads_and_enables(program, stage, answers, out_tail, err, sent):
    staged = stage()
    for verb, answer in answers.items():
        staged.answer_verb("systemctl", verb, *answer)
    r = program.run([])
    unit = unit_file(program)
    assert (r.code, r.err) == (0, err)
    assert r.out == SERVICE_HEADER.format(exe=staged.shown_exe, unit=unit) + out_tail
    assert [c["argv"] for c in staged.calls()] == sent
    assert unit.read_text() == (
        "[Unit]\nDescription=Ostrel router status in the notification area\n"
        "PartOf=graphical-session.target\nAfter=graphical-session.target\n\n"
        f'[Service]\nExecStart="{staged.shown_exe}" --daemon\n\n'
        "[Install]\nWantedBy=graphical-session.target\n")
    assert [p.name for p in unit.parent.iterdir()] == [UNIT]  # written whole, no temporary left


def test_install_without_systemctl_ends_with_exit_1(program, stage):
    staged = stage(tools=())
    r = program.run([])
    assert r.code == 1
    assert r.out == SERVICE_HEADER.format(exe=staged.shown_exe, unit=unit_file(program))
    assert r.err == f"Failed to spawn systemctl: {NOT_FOUND}\n"


@pytest.mark.parametrize("folder", [
    pytest.param(HOSTILE_FOLDER, id="quotes-dollars-percent-backtick-backslash-unicode"),
    pytest.param("Program Files $HOME 100% `id` \u00dcn\u00efc\u00f6d\u00e9", id="no-quotes"),
    pytest.param("line\nfeed", id="control-character"),
])
def test_unit_for_a_hostile_path_runs_exactly_that_program(program, stage, tmp_path, folder):
    staged = stage(exe_name="ostrel-tray", folder=folder)
    with program.start(["--configure"], input=f"127.0.0.1:{closed_port()}\ny\n".encode()) as running:
        running.popen.stdin.close()
        end = time.monotonic() + 60
        while SERVICE_CREATED not in running.out.texts() and time.monotonic() < end:
            running.out.wait_for(len(running.out.texts()) + 1, timeout=1)
        assert SERVICE_CREATED in running.out.texts(), running.out.texts()
    unit = unit_file(program)
    argv = read_exec_start(unit.read_text(encoding="utf-8", errors="surrogateescape"))
    exe = os.fsencode(staged.exe)
    if b'"' in exe or b"'" in exe or b"\\" in exe or b"\n" in exe:
        # systemd refuses such a path as a program: the shell runs it, given as an argument
        assert argv == [b"/bin/sh", b"-c", b'exec "$0" --daemon', exe]
    else:
        assert argv == [exe, b"--daemon"]

    verified = systemd_verify(unit, tmp_path)
    # For a program of its own, verify also checks that the file it names is there.
    assert (verified.returncode, verified.stdout, verified.stderr) == (0, "", "")

    # What systemd would run, run here: the copy answers as the program does with
    # --daemon and no configuration.
    empty = tmp_path / "empty-config"
    empty.mkdir()
    ran = subprocess.run(argv, capture_output=True, env={**program.env, "XDG_CONFIG_HOME": str(empty)}, timeout=60)
    assert ran.returncode == 1
    assert ran.stderr.decode().startswith(f"Error: Configuration file not found at {empty}/ostrel-tray/config.toml.")


# ---- start and uninstall -----------------------------------------------------

@pytest.mark.parametrize("args, answer, out, err, sent", [
    (["--start-service"], 0, STARTING + "Service started: ostrel-tray.service\n", "", [START_ARGS]),
    (["--start-service"], 5, STARTING, "Failed to start service. Is it installed? Try: --configure\n", [START_ARGS]),
    (["--start-service"], None, STARTING, f"Error: {NOT_FOUND}\n", []),
    (["--uninstall", "--start-service"], 0, REMOVING + "Service removed: ostrel-tray.service\n", "",
     [DISABLE, RELOAD]),
    (["--uninstall"], 1, REMOVING + "Service not found or already removed.\n", "", [DISABLE, RELOAD]),
    (["--uninstall"], None, REMOVING, f"Error: {NOT_FOUND}\n", []),
], ids=["start-ok", "start-fails", "start-missing", "remove-ok", "remove-not-found", "remove-missing"])
def test_start_and_uninstall_always_exit_0(program, stage, args, answer, out, err, sent):
    staged = stage(exe_name="ostrel-tray", tools=() if answer is None else ("systemctl",))
    if answer is not None:
        staged.answer("systemctl", answer, b"TOOL-OUT\n", b"TOOL-ERR\n")
    r = program.run(args)
    assert (r.code, r.out, r.err) == (0, out, err)
    assert [c["argv"] for c in staged.calls()] == sent


@pytest.mark.parametrize("disable_code", [0, 1], ids=["disabled", "no-user-manager"])
def test_uninstall_removes_the_unit_and_keeps_the_configuration(program, stage, disable_code):
    staged = stage(exe_name="ostrel-tray")
    staged.answer_verb("systemctl", "disable", disable_code)
    unit = unit_file(program)
    unit.parent.mkdir(parents=True)
    unit.write_text("[Service]\nExecStart=/x\n")
    program.write_config('router_url = "http://127.0.0.1:9"\n')
    r = program.run(["--uninstall"])
    assert (r.code, r.out, r.err) == (0, REMOVING + "Service removed: ostrel-tray.service\n", "")
    assert not unit.exists()
    assert program.config_file.read_text() == 'router_url = "http://127.0.0.1:9"\n'
    assert [c["argv"] for c in staged.calls()] == [DISABLE, RELOAD]
