"""Runs the real program, natively and as the exe under Wine, for every test.

The `program` fixture is parametrised over both builds. Each test gets an
empty configuration folder of its own (XDG_CONFIG_HOME natively; the Wine
prefix's roaming AppData folder, emptied, under Wine).

A run leaves nothing behind: everything it and the processes it starts put
in the temporary folder goes into a folder of the run's own there (TMPDIR
for them all, pytest's base folder inside it), removed at the end; sockets go
in short folders of their own (short_dirs.py); and each pytest process
adopts the daemons its children leave (a child subreaper) and ends every
process under it at the end, also after tests that failed or errored.
"""

from __future__ import annotations

import ctypes
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE = "/usr/lib/wine/wine64"  # the `wine` wrapper warns on stderr when wine32 is absent
WINESERVER = "/usr/lib/wine/wineserver"


def _native_binary() -> pathlib.Path:
    env = os.environ.get("OSTREL_NATIVE_BIN")
    if env:
        return pathlib.Path(env).resolve()
    for name in ("linux-asan", "linux"):
        p = ROOT / "build" / name / "ostrel-tray"
        if p.exists():
            return p
    return ROOT / "build" / "linux-asan" / "ostrel-tray"


def _windows_binary() -> pathlib.Path:
    return pathlib.Path(os.environ.get("OSTREL_WINDOWS_BIN", ROOT / "build" / "windows" / "ostrel-tray.exe")).resolve()


@dataclass
class Result:
    stdout: bytes
    stderr: bytes
    code: int

    @property
    def out(self) -> str:
        return self.stdout.decode("utf-8")

    @property
    def err(self) -> str:
        return self.stderr.decode("utf-8")


class Lines:
    """Collects a stream's lines in the background, with arrival times."""

    def __init__(self, stream):
        self.lines: list[tuple[float, str]] = []
        self.closed = False
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self._thread.start()

    def _pump(self, stream):
        for raw in iter(stream.readline, b""):
            with self._cond:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace")))
                self._cond.notify_all()
        with self._cond:
            self.closed = True
            self._cond.notify_all()

    def texts(self) -> list[str]:
        with self._cond:
            return [t for _, t in self.lines]

    def wait_for(self, count: int, timeout: float) -> list[str]:
        """The lines so far, once there are `count` of them, the stream ends or time is up."""
        end = time.monotonic() + timeout
        with self._cond:
            while len(self.lines) < count and not self.closed and time.monotonic() < end:
                self._cond.wait(end - time.monotonic())
            return [t for _, t in self.lines]


class Running:
    """A started program whose output is read as it comes."""

    def __init__(self, popen: subprocess.Popen):
        self.popen = popen
        self.out = Lines(popen.stdout)
        self.err = Lines(popen.stderr)

    def stop(self) -> None:
        if self.popen.poll() is None:
            self.popen.kill()
        self.popen.wait(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Program:
    """One build of the program and the folders it uses in a test."""

    def __init__(self, kind: str, exe: pathlib.Path, tmp: pathlib.Path, wine_env: dict | None):
        self.kind = kind
        self.exe = exe
        self.tmp = tmp
        self._env = dict(os.environ)
        self._env.pop("XDG_CONFIG_HOME", None)
        if kind == "native":
            # No session bus unless a test gives one: the program watches on
            # the console with the stand-in tray, as on a server.
            self._env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            self._env.pop("XDG_RUNTIME_DIR", None)
            xdg = tmp / "xdg"
            xdg.mkdir()
            self._env["XDG_CONFIG_HOME"] = str(xdg)
            # A --daemon start's log file, this test's own too.
            self._env["XDG_STATE_HOME"] = str(tmp / "state")
            self.log_path = f"{tmp}/state/ostrel-tray/ostrel-tray.log"
            self._env["ASAN_OPTIONS"] = "exitcode=99:detect_leaks=1"
            self._env["UBSAN_OPTIONS"] = "print_stacktrace=1:exitcode=98"
            self.config_dir = xdg / "ostrel-tray"
            self.shown_config_path = f"{xdg}/ostrel-tray/config.toml"
            # Without XDG_RUNTIME_DIR the lock of the one watcher lies beside
            # this test's own configuration file: parallel tests never meet.
        else:
            self._env.update(wine_env)
            roaming = pathlib.Path(wine_env["OSTREL_ROAMING"])
            self.config_dir = roaming / "ostrel-tray"
            shutil.rmtree(self.config_dir, ignore_errors=True)
            self.shown_config_path = wine_env["OSTREL_ROAMING_SHOWN"] + "\\ostrel-tray\\config.toml"
        self.config_file = self.config_dir / "config.toml"

    @property
    def env(self) -> dict:
        return self._env

    def command(self, args: list[str]) -> list[str]:
        if self.kind == "native":
            return [str(self.exe), *args]
        return [WINE, str(self.exe), *args]

    def write_config(self, text: str | bytes) -> None:
        self.config_dir.mkdir(parents=True, exist_ok=True)
        data = text.encode() if isinstance(text, str) else text
        self.config_file.write_bytes(data)

    def run(self, args: list[str], input: bytes = b"", timeout: float = 60, cwd=None) -> Result:
        p = subprocess.run(
            self.command(args), input=input, capture_output=True, timeout=timeout,
            env=self._env, cwd=cwd or self.tmp,
        )
        return Result(p.stdout, p.stderr, p.returncode)

    def start(self, args: list[str], input: bytes | None = None, cwd=None) -> Running:
        p = subprocess.Popen(
            self.command(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=self._env, cwd=cwd or self.tmp,
        )
        if input is not None:
            p.stdin.write(input)
            p.stdin.flush()
        return Running(p)


# ---- the run's temporary folder and processes ----------------------------------

PR_SET_CHILD_SUBREAPER = 36
RUN_TMP = "OSTREL_E2E_RUN_TMP"  # the run's own temporary folder, for its workers too


def _children() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rpartition(")")[2].split()[1])  # the name in parentheses may hold blanks
        children.setdefault(ppid, []).append(int(entry))
    return children


def _descendants(pid: int) -> list[int]:
    children, found, todo = _children(), [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _reap() -> None:
    try:
        while os.waitpid(-1, os.WNOHANG)[0] != 0:
            pass
    except ChildProcessError:
        pass


def end_descendants(grace: float = 10) -> list[int]:
    """Ends every process under this one: SIGTERM, so that servers remove their
    sockets and lock files, then SIGKILL for those still there after `grace`
    seconds. Returns the processes that were found."""
    found = _descendants(os.getpid())
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in found:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        end = time.monotonic() + grace
        while time.monotonic() < end:
            _reap()
            if not [p for p in _descendants(os.getpid()) if p in found]:
                return found
            time.sleep(0.05)
    _reap()
    return found


@pytest.hookimpl(tryfirst=True)  # before pytest's own temporary folder is set up
def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes many seconds (waits out time limits, big bodies, long runs)")
    # Daemons that a test's children start (wineserver, a session's helpers)
    # become this process's children, so they can be found and ended.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    if hasattr(config, "workerinput"):
        return  # a worker of pytest -n: the main process's folder and TMPDIR
    config.ostrel_user_tmpdir = os.environ.get("TMPDIR")
    config.ostrel_run_tmp = tempfile.mkdtemp(prefix="ostrel-e2e-")
    os.environ["TMPDIR"] = os.environ[RUN_TMP] = config.ostrel_run_tmp
    tempfile.tempdir = None
    if not config.option.basetemp:
        config.option.basetemp = os.path.join(config.ostrel_run_tmp, "pytest")


@pytest.fixture(autouse=True)
def _tmp_path_removed_after_the_test(request):
    """A test's folder in the run's own temporary folder goes when the test
    ends (its processes ended first: this fixture is set up first, so torn
    down last), so a run holds only its running tests' files, many of which
    hold a copy of the program. A base folder given with --basetemp stays."""
    folder = request.getfixturevalue("tmp_path") if "tmp_path" in request.fixturenames else None
    yield
    run_tmp = os.environ.get(RUN_TMP)
    if folder is not None and run_tmp is not None and folder.is_relative_to(run_tmp):
        shutil.rmtree(folder, ignore_errors=True)


def pytest_unconfigure(config):
    end_descendants()
    run_tmp = getattr(config, "ostrel_run_tmp", None)
    if run_tmp is not None:
        shutil.rmtree(run_tmp, ignore_errors=True)
        os.environ.pop(RUN_TMP, None)
        if config.ostrel_user_tmpdir is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = config.ostrel_user_tmpdir
        tempfile.tempdir = None


def _require() -> bool:
    return os.environ.get("OSTREL_E2E_REQUIRE") == "1"


def start_wine_session(prefix: pathlib.Path, env: dict) -> None:
    """A persistent wineserver for the prefix (made if missing), then Wine's own
    services, with no pipes of the caller's."""
    prefix.mkdir(parents=True, exist_ok=True)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run([WINESERVER, "-p"], env=env, **quiet)
    subprocess.run([WINE, "cmd", "/c", "exit"], env=env, **quiet)


def end_wine_session(env: dict) -> None:
    subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
    subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=60)


def shell_probe() -> pathlib.Path:
    return _windows_binary().parent / "tests" / "shell_probe.exe"


class WineSession:
    """A Wine prefix with its wineserver, and the notification area its
    programs meet: tests/tools/shell_probe, which answers every notice as a
    shell does when the notice's time is up (NIN_BALLOONTIMEOUT) and prints
    the requests it is handed (`shell`). Wine's own notification area says
    nothing of a notice within the 10 seconds that a background start keeps
    its icon for one, so without the probe every such start would take them
    all. Without a display (or the probe) there is none: `shell` is None."""

    def __init__(self, env: dict):
        self.env = env
        self.shell: Lines | None = None
        self._probe = None
        if shell_probe().exists():
            self._probe = subprocess.Popen([WINE, str(shell_probe()), "0", "notices", "timeout"], env=env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL)
            self.shell = Lines(self._probe.stdout)
            if [line.strip() for line in self.shell.wait_for(1, 120)] != ["ready"]:
                self.shell = None  # no display to make its window on
        elif _require():
            pytest.fail(f"{shell_probe()} missing")

    def close(self) -> None:
        if self._probe is not None:
            self._probe.kill()
            self._probe.wait(timeout=30)


@pytest.fixture(scope="session")
def wine_session(tmp_path_factory):
    exe = _windows_binary()
    if not exe.exists() or not os.path.exists(WINE):
        if _require():
            pytest.fail(f"{exe} or {WINE} missing")
        pytest.skip(f"{exe} not built")
    # A throw-away prefix for each test session, removed at its end, unless
    # one is named; with parallel workers (pytest -n) each worker has its own.
    worker = os.environ.get("PYTEST_XDIST_WORKER", "")
    prefix = os.environ.get("OSTREL_WINEPREFIX")
    throw_away = not prefix
    if prefix:
        prefix = pathlib.Path(prefix + (f"-{worker}" if worker else ""))
    else:
        prefix = ROOT / "build" / ("wine-e2e" + (f"-{worker}" if worker else ""))
        shutil.rmtree(prefix, ignore_errors=True)  # left by a run that was killed
    env = dict(os.environ)
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    # Wine names files through the Unix locale's character set and takes its
    # code pages from the locale: one that every Debian has, whatever the
    # user's shell sets. Tests about a code page set their own.
    env["LC_ALL"] = "C.UTF-8"
    # One persistent wineserver for the whole session, and Wine's own services
    # started once up front with no pipes of ours: a service started by a
    # test's program would inherit its pipes and hold them open. Without it
    # Wine shuts its session down a few seconds after each program, and the
    # next program waits for all of it to start again. The server needs the
    # prefix's folder; started in the background it returns once it serves.
    start_wine_session(prefix, env)
    users = prefix / "drive_c" / "users"
    user = next(p.name for p in users.iterdir() if p.name != "Public")
    env["OSTREL_ROAMING"] = str(users / user / "AppData" / "Roaming")
    env["OSTREL_SYSTEM32"] = str(prefix / "drive_c" / "windows" / "system32")
    env["OSTREL_WINE_USER"] = user
    env["OSTREL_ROAMING_SHOWN"] = f"C:\\users\\{user}\\AppData\\Roaming"
    session = WineSession(env)
    yield session
    session.close()
    end_wine_session(env)
    if throw_away:
        shutil.rmtree(prefix, ignore_errors=True)


@pytest.fixture(scope="session")
def wine_env(wine_session):
    return wine_session.env


def _native_program(tmp_path) -> Program:
    exe = _native_binary()
    if not exe.exists():
        if _require():
            pytest.fail(f"{exe} missing")
        pytest.skip(f"{exe} not built")
    return Program("native", exe, tmp_path, None)


@pytest.fixture(params=["native", "wine"])
def program(request, tmp_path):
    if request.param == "native":
        return _native_program(tmp_path)
    return Program("wine", _windows_binary(), tmp_path, request.getfixturevalue("wine_env"))


@pytest.fixture
def native(tmp_path):
    return _native_program(tmp_path)


@pytest.fixture(scope="session")
def self_signed(tmp_path_factory) -> tuple[str, str]:
    """A self-signed certificate for 127.0.0.1 and its key: the paths."""
    folder = tmp_path_factory.mktemp("tls")
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True, timeout=60)
    return str(cert), str(key)


@pytest.fixture
def socket_dir():
    """A short folder of the test's own for sockets (short_dirs.py), removed after it."""
    import short_dirs
    folder = short_dirs.make()
    yield folder
    short_dirs.remove(folder)


@pytest.fixture
def router():
    from fake_router import FakeRouter
    with FakeRouter() as r:
        yield r
