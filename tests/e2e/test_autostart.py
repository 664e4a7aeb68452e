"""The Linux build's logon start: the freedesktop autostart entry ostrel-tray.desktop.

The entry is read back by Debian's desktop-file-validate, by a reader of the
Desktop Entry Exec rules written here, and by systemd's xdg-autostart
generator; --uninstall also clears the systemd user service of earlier
versions through a fake systemctl (tests/tools/fake_tool); --start-service
leaves a detached watcher that writes the log file. The start by a real
session manager (xfce4-session) is in test_linux_desktop.py.
"""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import socket
import subprocess
import time

import pytest

from conftest import _require
from fake_router import FakeRouter, Reply, status_body
from fake_tools import AUTOSTART_CREATED, AUTOSTART_HEADER, Staged, entry_file

NOT_FOUND = "No such file or directory (os error 2)"
REMOVING = "Removing desktop autostart entry 'ostrel-tray.desktop' ...\n"
NOTHING = "Autostart entry not found or already removed.\n"
DISABLED = "Disabled the systemd user service of an earlier version: ostrel-tray.service\n"
DISABLE = ["--user", "disable", "--now", "ostrel-tray.service"]
RELOAD = ["--user", "daemon-reload"]
HOSTILE = "My Apps 'single' \"double\" $HOME ${PATH} 100% %u `id` \\back \\\\two \u00dcn\u00efc\u00f6d\u00e9 \u0417\u0434 ;|&<>~*?#"
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
WAIT = 60


@pytest.fixture
def program(native):
    """The native build only: the autostart entry is the Linux build's."""
    return native


@pytest.fixture
def stage(program, tmp_path):
    def make(exe_name="ostrel-tray", folder="app", tools=("systemctl",)):
        staged = Staged(program, tmp_path, exe_name, folder, tools)
        if not tools:
            program.env["PATH"] = str(staged.tools_dir)  # no systemctl anywhere on it
        return staged
    return make


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tool(name: str) -> str:
    found = shutil.which(name) or (name if os.path.exists(name) else None)
    if found is None:
        if _require():
            pytest.fail(f"{name} missing")
        pytest.skip(f"{name} missing")
    return found


# ---- the Desktop Entry reading of Exec, for the read-back ------------------------

STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
RESERVED = set(" \t\n\"'\\><~|&;$*?#`")


def unescape_string(value: str) -> str:
    """A value of type string: \\s \\n \\t \\r \\\\, and no other escape."""
    out, i = "", 0
    while i < len(value):
        if value[i] == "\\":
            assert value[i + 1] in STRING_ESCAPES, f"invalid string escape in {value!r}"
            out, i = out + STRING_ESCAPES[value[i + 1]], i + 2
        else:
            out, i = out + value[i], i + 1
    return out


def exec_argv(entry: str) -> list[str]:
    """The argv a session manager runs for the entry's Exec, by the Desktop Entry rules."""
    lines = [line for line in entry.splitlines() if line.startswith("Exec=")]
    assert len(lines) == 1
    command = unescape_string(lines[0][len("Exec="):])
    words, i = [], 0
    while i < len(command):
        if command[i] == " ":
            i += 1
            continue
        word = ""
        if command[i] == '"':
            i += 1
            while command[i] != '"':
                if command[i] == "\\":
                    assert command[i + 1] in '"`$\\', f"a stray backslash in {command!r}"
                    i += 1
                word, i = word + command[i], i + 1
            i += 1
            assert i == len(command) or command[i] == " ", f"a quote inside a word in {command!r}"
        else:
            while i < len(command) and command[i] != " ":
                assert command[i] not in RESERVED, f"an unquoted reserved character in {command!r}"
                word, i = word + command[i], i + 1
        # Field codes last: %% is a literal percent, and no other may be left.
        assert re.sub("%%", "", word).count("%") == 0, f"a field code in {word!r}"
        words.append(word.replace("%%", "%"))
    return words


def validate(path: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([tool("desktop-file-validate"), str(path)], capture_output=True, text=True, timeout=60)


def install_through_the_wizard(program, staged) -> str:
    """--configure with an unreachable router and "y"; the output up to the watch loop's first line."""
    with program.start(["--configure"], input=f"127.0.0.1:{closed_port()}\ny\n".encode()) as running:
        running.popen.stdin.close()
        end = time.monotonic() + WAIT
        # The first poll's failure comes after everything the wizard wrote.
        while not any(t.startswith("Router [") for t in running.err.texts()):
            assert time.monotonic() < end and running.popen.poll() is None, (running.out.texts(), running.err.texts())
            running.err.wait_for(len(running.err.texts()) + 1, timeout=1)
        assert any(t.startswith("Watching Ostrel at ") for t in running.out.wait_for(99, 1))
        return "".join(running.err.texts())


# ---- install -----------------------------------------------------------------

@pytest.mark.parametrize("folder", [
    pytest.param("app", id="ordinary"),
    pytest.param(HOSTILE, id="blanks-quotes-dollars-percent-backticks-backslashes-unicode"),
])
def test_the_entry_is_valid_and_runs_exactly_this_program(program, stage, tmp_path, folder):
    staged = stage(folder=folder)
    assert install_through_the_wizard(program, staged).startswith("Router [")  # only the watch loop's line
    entry = entry_file(program)
    text = entry.read_text(encoding="utf-8")
    assert [p.name for p in entry.parent.iterdir()] == ["ostrel-tray.desktop"]  # written whole, no temporary left
    checked = validate(entry)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, "", "")
    lines = text.splitlines()
    assert lines[0] == "[Desktop Entry]"
    assert {k: v for k, _, v in (line.partition("=") for line in lines[1:]) if k != "Exec"} == {
        "Type": "Application", "Name": "Ostrel Tray",
        "Comment": "Shows the health of an Ostrel router in the notification area",
        "Terminal": "false", "X-GNOME-Autostart-enabled": "true"}
    argv = exec_argv(text)
    assert argv == [str(staged.exe), "--daemon"]

    # What a session manager would run, run here: the copy answers as the
    # program does with --daemon and no configuration.
    empty = tmp_path / "empty-config"
    empty.mkdir()
    ran = subprocess.run(argv, capture_output=True, env={**program.env, "XDG_CONFIG_HOME": str(empty)}, timeout=WAIT)
    assert ran.returncode == 1
    assert ran.stderr.decode().startswith(f"Error: Configuration file not found at {empty}/ostrel-tray/config.toml.")


@pytest.mark.parametrize("folder, reason", [
    pytest.param(b"bad-\xff-name", "is not valid UTF-8, and a desktop entry must be", id="not-utf8"),
    pytest.param(b"line\nfeed", "holds a control character, which a desktop entry's Exec line cannot carry",
                 id="control-character"),
])
def test_a_path_an_entry_cannot_hold_is_refused_and_the_wizard_goes_on(program, stage, tmp_path, folder, reason):
    # Staged takes a str: the bytes as the file system's own (surrogate-escaped) name.
    staged = stage(folder=os.fsdecode(folder))
    err = install_through_the_wizard(program, staged)
    shown = os.fsencode(staged.exe).decode("utf-8", "replace")
    assert err.startswith(f"Cannot create the autostart entry: the program's path {reason}: {shown}\n")
    assert not entry_file(program).exists()


def test_install_through_the_probe_prints_the_header_and_the_place(program, stage):
    staged = stage(exe_name="install_task_probe")
    r = program.run([])
    assert (r.code, r.err) == (0, "")
    assert r.out == AUTOSTART_HEADER.format(exe=staged.shown_exe) + AUTOSTART_CREATED.format(entry=entry_file(program))
    assert staged.calls() == []  # no tool for a fresh install


def test_install_takes_an_earlier_versions_service_away(program, stage):
    staged = stage(exe_name="install_task_probe")
    unit = old_unit(program)
    r = program.run([])
    assert (r.code, r.err) == (0, "")
    assert r.out.endswith(AUTOSTART_CREATED.format(entry=entry_file(program)) + DISABLED + f"Unit file removed: {unit}\n")
    assert not unit.exists()
    assert [c["argv"] for c in staged.calls()] == [DISABLE, RELOAD]


# ---- systemd's generator ------------------------------------------------------

def exec_start_argv(value: str) -> list[str]:
    """ExecStart's words as systemd splits them: an optional ':' prefix, double quotes, backslash escapes."""
    words, i = [], 1 if value.startswith(":") else 0
    while i < len(value):
        if value[i] == " ":
            i += 1
            continue
        word, quoted = "", False
        while i < len(value) and (quoted or value[i] != " "):
            if value[i] == '"':
                quoted, i = not quoted, i + 1
            elif value[i] == "\\":
                word, i = word + value[i + 1], i + 2
            else:
                word, i = word + value[i], i + 1
        words.append(word)
    return words


# systemd refuses quotes, backslashes, '$' and '`' in a program's path (its
# generator writes them, its unit reader refuses them), and its generator
# keeps "%%" in the program: those paths are for the other session managers.
@pytest.mark.parametrize("folder", [
    pytest.param("app", id="ordinary"),
    pytest.param("My Apps \u00dcn\u00efc\u00f6d\u00e9 \u0417\u0434 ;|&<>~*?#(x)", id="blanks-unicode-shell-characters"),
])
def test_systemds_generator_makes_a_unit_that_runs_the_program(program, stage, tmp_path, socket_dir, folder):
    generator = tool("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator")
    staged = stage(exe_name="install_task_probe", folder=folder)
    assert program.run([]).code == 0
    out = tmp_path / "generated"
    out.mkdir()
    (tmp_path / "no-system-config").mkdir()
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "XDG_CONFIG_HOME": program.env["XDG_CONFIG_HOME"],
           "XDG_CONFIG_DIRS": str(tmp_path / "no-system-config")}
    ran = subprocess.run([generator, str(out), str(out), str(out)], capture_output=True, text=True, env=env,
                         timeout=WAIT)
    assert (ran.returncode, ran.stderr) == (0, "")
    unit = out / "app-ostrel\\x2dtray@autostart.service"
    assert (out / "xdg-desktop-autostart.target.wants" / unit.name).exists()
    exec_start = [line[len("ExecStart="):] for line in unit.read_text().splitlines() if line.startswith("ExecStart=")]
    assert len(exec_start) == 1
    assert exec_start_argv(exec_start[0]) == [str(staged.exe), "--daemon"]

    # systemd's own reading of the unit, which also checks that the program is there
    # (not the generator's Documentation= man page: a minimal system has no man).
    # The runtime folder is short: the user's socket units get paths in it.
    runtime = socket_dir / "runtime"
    runtime.mkdir(mode=0o700)
    verified = subprocess.run([tool("systemd-analyze"), "verify", "--user", "--man=no", str(unit)],
                              capture_output=True, text=True, env={**env, "XDG_RUNTIME_DIR": str(runtime)}, timeout=120)
    assert verified.returncode == 0, verified.stderr
    assert complaints_about(unit, verified.stdout + verified.stderr) == []


def cgroup2() -> bool:
    return os.path.exists("/sys/fs/cgroup/cgroup.controllers")


LEGACY_CGROUPS = ("Service has ExitType=cgroup set, but we are running with legacy cgroups v1, which might not work "
                  "correctly. Continuing.")

# What systemd says of the host rather than of the unit: the generator's units
# end with their processes (ExitType=cgroup), which wants a unified cgroup
# hierarchy; a container or chroot without one gets this notice.
HOST_NOTICES = [
    (re.compile(": " + re.escape(LEGACY_CGROUPS) + "$"), lambda: not cgroup2()),
]


def complaints_about(unit: pathlib.Path, said: str) -> list[str]:
    """The lines of systemd-analyze that speak of this unit (by its name or its
    file), less a notice of the host where the host is so; what it says of
    other units (the user's own, their sockets) is theirs."""
    return [line for line in said.splitlines()
            if (line.startswith(f"{unit.name}:") or line.startswith(f"{unit}:"))
            and not any(pattern.search(line) and applies() for pattern, applies in HOST_NOTICES)]


# U stands for the unit's name, F for its file.
@pytest.mark.parametrize("line, complaint", [
    ("/usr/lib/systemd/user/dbus.socket:5: Failed to parse address value in '/long/bus', ignoring: File name too long",
     False),
    ("dbus.socket: Unit has no Listen setting (ListenStream=, ListenDatagram=, ListenFIFO=, ...). Refusing.", False),
    ("U: Command /app/ostrel-tray is not executable: No such file or directory", True),
    ("F:7: Unknown key name 'Foo' in section 'Service', ignoring.", True),
    (f"U: {LEGACY_CGROUPS}", cgroup2()),
    (f"other@autostart.service: {LEGACY_CGROUPS}", False),
], ids=["other-units-file", "other-unit", "missing-program", "unknown-key", "legacy-cgroups-here", "other-unit-host"])
def test_systemd_analyze_is_judged_on_the_units_own_lines(line, complaint):
    unit = pathlib.Path("/gen/app-ostrel\\x2dtray@autostart.service")
    said = line.replace("U:", f"{unit.name}:", 1).replace("F:", f"{unit}:", 1)
    assert complaints_about(unit, f"{said}\n") == ([said] if complaint else [])


# ---- uninstall ----------------------------------------------------------------

def old_unit(program) -> pathlib.Path:
    unit = pathlib.Path(program.env["XDG_CONFIG_HOME"]) / "systemd" / "user" / "ostrel-tray.service"
    unit.parent.mkdir(parents=True, exist_ok=True)
    unit.write_text("[Service]\nExecStart=/x\n")
    return unit


@pytest.mark.parametrize("entry, unit, systemctl, out, err, sent", [
    (True, False, 0, "{entry}", "", []),
    (True, True, 0, "{entry}" + DISABLED + "{unit}", "", [DISABLE, RELOAD]),
    (False, True, 1, "{unit}", "Failed to disable ostrel-tray.service (exit exit code: 1):\nTOOL-OUT\nTOOL-ERR\n\n",
     [DISABLE, RELOAD]),
    (False, True, None, "{unit}", f"Failed to run systemctl: {NOT_FOUND}\n", []),
    (False, False, 0, NOTHING, "", []),
], ids=["entry", "entry-and-old-service", "old-service-no-user-manager", "old-service-no-systemctl", "nothing"])
def test_uninstall_removes_the_entry_and_an_old_service(program, stage, entry, unit, systemctl, out, err, sent):
    staged = stage(tools=() if systemctl is None else ("systemctl",))
    if systemctl is not None:
        staged.answer("systemctl", systemctl, b"TOOL-OUT\n", b"TOOL-ERR\n")
        staged.answer_verb("systemctl", "daemon-reload", 0)
    path = entry_file(program)
    if entry:
        path.parent.mkdir(parents=True)
        path.write_text("[Desktop Entry]\n")
    unit_path = old_unit(program) if unit else None
    program.write_config('router_url = "http://127.0.0.1:9"\n')
    r = program.run(["--uninstall", "--start-service"])
    expected = out.replace("{entry}", f"Autostart entry removed: {path}\n").replace(
        "{unit}", f"Unit file removed: {unit_path}\n")
    assert (r.code, r.out, r.err) == (0, REMOVING + expected, err)
    assert not path.exists() and not (unit_path and unit_path.exists())
    assert [c["argv"] for c in staged.calls()] == sent
    assert program.config_file.read_text() == 'router_url = "http://127.0.0.1:9"\n'


# ---- start-service and the log file ---------------------------------------------

def log_file(program) -> pathlib.Path:
    return pathlib.Path(program.env["XDG_STATE_HOME"]) / "ostrel-tray" / "ostrel-tray.log"


def log_lines(program) -> list[str]:
    path = log_file(program)
    return path.read_text(encoding="utf-8").splitlines(keepends=True) if path.exists() else []


def wait_for_log(program, count: int) -> list[str]:
    end = time.monotonic() + WAIT
    while len(log_lines(program)) < count:
        assert time.monotonic() < end, log_lines(program)
        time.sleep(0.1)
    return log_lines(program)


def stripped(lines: list[str]) -> list[str]:
    for line in lines:
        assert re.match(STAMP, line), line
    return [line[20:] for line in lines]


def test_start_service_leaves_a_detached_watcher_that_writes_the_log(program, stage, tmp_path, router):
    staged = stage()
    program.env["XDG_STATE_HOME"] = str(tmp_path / "state")
    router.set(Reply(body=status_body([("http://10.0.0.1:8000", True, 0)])))
    program.write_config(f'router_url = "{router.url}"\n')
    r = program.run(["--start-service"])
    match = re.fullmatch(re.escape(f"Starting {staged.exe} --daemon in the background ...\nStarted (process ")
                         + r"(\d+)" + re.escape(f"); its lines go to {log_file(program)}\n"), r.out)
    assert (r.code, r.err, bool(match)) == (0, "", True), r.out
    pid = int(match.group(1))
    try:
        lines = stripped(wait_for_log(program, 2))
        assert lines[:2] == [f"Watching Ostrel at {router.url}\n", f"Router [{router.url}] status OK\n"]
        # Its own session, no terminal, every standard stream on /dev/null.
        assert os.getsid(pid) == pid
        assert [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in (0, 1, 2)] == ["/dev/null"] * 3
        assert os.readlink(f"/proc/{pid}/exe") == str(staged.exe)

        again = program.run(["--start-service"])
        assert (again.code, again.out, again.err) == (
            0, "ostrel-tray is already running in this session; nothing was started.\n", "")
    finally:
        os.kill(pid, 9)


def test_start_service_tells_of_a_watcher_that_ended_at_once(program, stage, tmp_path):
    staged = stage()
    program.env["XDG_STATE_HOME"] = str(tmp_path / "state")
    r = program.run(["--start-service"])  # no configuration: the daemon refuses
    assert (r.code, r.out) == (0, f"Starting {staged.exe} --daemon in the background ...\n")
    assert r.err == f"It ended at once (exit code: 1); see its log: {log_file(program)}\n"
    assert stripped(log_lines(program))[0] == f"Error: Configuration file not found at {program.shown_config_path}.\n"


@pytest.mark.parametrize("stdout", ["pipe", "devnull", "closed"])
def test_a_daemon_start_logs_its_lines_and_keeps_a_stream_that_leads_somewhere(program, stage, tmp_path, router,
                                                                              stdout):
    stage()
    program.env["XDG_STATE_HOME"] = str(tmp_path / "state")
    router.set(Reply(status=503, reason="Service Unavailable", body=b"down \x1b[2J"))
    program.write_config(f'router_url = "http://user:secret@127.0.0.1:{router.port}"\n')
    # Just short of the limit: the first line rotates the file.
    log = log_file(program)
    log.parent.mkdir(parents=True)
    log.write_bytes(b"x" * (1024 * 1024 - 10) + b"\n")
    target = {"pipe": subprocess.PIPE, "devnull": subprocess.DEVNULL, "closed": None}[stdout]
    close = () if stdout != "closed" else (1,)
    p = subprocess.Popen([str(program.exe), "--daemon"], env=program.env, stdin=subprocess.DEVNULL, stdout=target,
                         stderr=subprocess.PIPE, cwd=tmp_path,
                         preexec_fn=(lambda: [os.close(fd) for fd in close]) if close else None)
    try:
        lines = stripped(wait_for_log(program, 2))
        assert p.poll() is None
    finally:
        p.kill()
        out, err = p.communicate(timeout=WAIT)
    url = f"http://user:***@127.0.0.1:{router.port}"
    failed = f"Router [{url}] status FAILED: HTTP 503 Service Unavailable from {url}/router/status (down "
    assert lines[:2] == [f"Watching Ostrel at {url}\n", failed + "\u241b[2J)\n"]
    assert (log.parent / "ostrel-tray.log.1").read_bytes() == b"x" * (1024 * 1024 - 10) + b"\n"
    # Standard error is a pipe: it keeps the raw bytes.
    assert err.decode().startswith(failed + "\x1b[2J)\n")
    if stdout == "pipe":
        assert out.decode() == f"Watching Ostrel at {url}\n"
