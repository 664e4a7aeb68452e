"""A logon start leaves no console window, and its lines go to the log file;
a console that nobody reads never freezes the icon. A start beside the logon
watcher hands over to it; a refusal in a window of its own waits for Enter;
--uninstall ends the logon watcher.

The exe is started as the Task Scheduler starts it, in a console of its own
(`cmd /c start "" ostrel-tray.exe --daemon`), in Wine's virtual desktop on
Xvfb. Screenshots are kept under build/e2e-artifacts/tray-wine*/.
"""

from __future__ import annotations

import array
import fcntl
import os
import pathlib
import re
import shutil
import signal
import subprocess
import termios
import time

from conftest import WINE, _windows_binary
from fake_router import BasicAuth, FakeRouter, Reply, status_body
from test_tray_wine import HEIGHT, WIDTH, Desktop, desktop, wait_for_icon  # noqa: F401 (the fixture)

PASSWORD = "s3cret-Pa55"
HOSTILE = b"\x1b]0;owned\x07\x1b[2J\rover"
STAMP = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} "
F_SETPIPE_SZ = 1031
CONSOLE_BLACK = (0, 0, 0)  # a console window's text area
DESKTOP_AREA = (0, 0, WIDTH, HEIGHT - 30)  # above the taskbar


def exe_path() -> str:
    return "Z:" + str(_windows_binary()).replace("/", "\\")


def log_dir(desktop: Desktop) -> pathlib.Path:
    return pathlib.Path(desktop.env["OSTREL_ROAMING"]).parent / "Local" / "ostrel-tray"


def start_as_the_task_scheduler_does(desktop: Desktop, args: list[str]) -> None:
    subprocess.run([WINE, "cmd", "/c", "start", "", exe_path(), *args], env=desktop.env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)


def end_program(desktop: Desktop) -> None:
    subprocess.run([WINE, "taskkill", "/f", "/im", "ostrel-tray.exe"], env=desktop.env, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=60)
    time.sleep(1)


def console_pixels(desktop: Desktop, name: str) -> int:
    shot = desktop.screenshot(name)
    x0, y0, x1, y1 = DESKTOP_AREA
    # Every 4th pixel is enough to see a window of 80 x 25 characters.
    return sum(1 for y in range(y0, y1, 4) for x in range(x0, x1, 4) if shot.pixel(x, y) == CONSOLE_BLACK)


def wait_for(predicate, timeout: float, what: str):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        assert time.monotonic() < end, what
        time.sleep(0.3)


def write_config(desktop: Desktop, url: str) -> None:
    folder = pathlib.Path(desktop.env["OSTREL_ROAMING"]) / "ostrel-tray"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.toml").write_text(f'router_url = "{url}"\n')


def test_daemon_leaves_its_own_console_and_writes_the_log(desktop):
    auth = BasicAuth("admin", PASSWORD, Reply(body=status_body([("http://b1", True, 0)])))
    with FakeRouter(auth) as router:
        url = f"http://admin:{PASSWORD}@127.0.0.1:{router.port}"
        shown = f"http://admin:***@127.0.0.1:{router.port}"
        write_config(desktop, url)
        logs = log_dir(desktop)
        logs.mkdir(parents=True, exist_ok=True)
        # An older log that is about to pass 1 MiB: it becomes ostrel-tray.log.1.
        (logs / "ostrel-tray.log.1").write_bytes(b"oldest\n")
        old = b"x" * (1024 * 1024 - 40) + b"\n"
        (logs / "ostrel-tray.log").write_bytes(old)
        try:
            start_as_the_task_scheduler_does(desktop, ["--daemon"])
            wait_for_icon(desktop, "green", "20-daemon-green", timeout=30)
            assert console_pixels(desktop, "21-daemon-no-console") == 0
            log = logs / "ostrel-tray.log"
            wait_for(lambda: b"status OK" in log.read_bytes(), 20, "no OK line in the log")

            # A failure whose body would drive a terminal: pictures in the log.
            auth.inner = Reply(status=503, reason="Service Unavailable", body=HOSTILE,
                               content_type="text/plain; charset=utf-8")
            wait_for(lambda: b"FAILED" in log.read_bytes(), 20, "no FAILED line in the log")
            wait_for_icon(desktop, "red", "22-daemon-red")
            assert console_pixels(desktop, "22-daemon-red-no-console") == 0
        finally:
            end_program(desktop)
    assert (logs / "ostrel-tray.log.1").read_bytes() == old
    text = log.read_bytes().decode("utf-8")
    lines = text.splitlines(keepends=True)
    assert len(lines) == 3, lines
    assert re.fullmatch(STAMP + re.escape(f"Watching Ostrel at {shown}\n"), lines[0])
    assert re.fullmatch(STAMP + re.escape(f"Router [{shown}] status OK\n"), lines[1])
    pictures = "\u241b]0;owned\u2407\u241b[2J\u240dover"
    assert re.fullmatch(STAMP + re.escape(
        f"Router [{shown}] status FAILED: HTTP 503 Service Unavailable from {shown}/router/status ({pictures})\n"),
        lines[2])
    assert PASSWORD not in text and "\x1b" not in text and "\r" not in text


def test_without_daemon_the_console_stays(desktop):
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as router:
        write_config(desktop, router.url)
        logs = log_dir(desktop)
        for f in logs.glob("ostrel-tray.log*"):
            f.unlink()
        try:
            start_as_the_task_scheduler_does(desktop, [])
            wait_for_icon(desktop, "green", "23-plain-green", timeout=30)
            # The console window with the program's lines (80 x 25 characters at least).
            assert console_pixels(desktop, "24-plain-console") > 5000
        finally:
            end_program(desktop)
    assert not (logs / "ostrel-tray.log").exists()


def test_a_log_that_cannot_be_written_never_stops_the_watch(desktop):
    with FakeRouter(Reply(body=status_body([("http://b1", True, 2)]))) as router:
        write_config(desktop, router.url)
        logs = log_dir(desktop)
        shutil.rmtree(logs, ignore_errors=True)
        logs.write_text("a file where the log folder would be\n")
        try:
            start_as_the_task_scheduler_does(desktop, ["--daemon"])
            wait_for_icon(desktop, "amber", "25-no-log-amber", timeout=30)
            count = len(router.requests)
            assert router.wait_for_requests(count + 3, 20)  # still polling every 2 seconds
            router.set(Reply(status=500, reason="Internal Server Error", body=b"down", content_type="text/plain"))
            wait_for_icon(desktop, "red", "26-no-log-red")
            assert console_pixels(desktop, "26-no-log-no-console") == 0
        finally:
            end_program(desktop)
            logs.unlink()


def test_output_that_nobody_reads_never_freezes_the_icon(desktop):
    # Lines of about 60 kB: the pipe (4 kB) is full within the first one.
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as router:
        url = router.url + "/" + "p" * 60000
        write_config(desktop, url)
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
        p = subprocess.Popen([WINE, str(_windows_binary())], env=desktop.env, stdin=subprocess.DEVNULL,
                             stdout=write_end, stderr=write_end)
        os.close(write_end)
        try:
            wait_for_icon(desktop, "green", "27-unread-green", timeout=30)
            router.set(Reply(status=500, reason="Internal Server Error", body=b"down", content_type="text/plain"))
            wait_for_icon(desktop, "red", "28-unread-red")
            router.set(Reply(body=status_body([("http://b1", True, 4)])))
            wait_for_icon(desktop, "amber", "29-unread-amber")
            waiting = array.array("i", [0])
            fcntl.ioctl(read_end, termios.FIONREAD, waiting)
            assert waiting[0] == 4096 and p.poll() is None  # the pipe has been full all along
            # Ctrl+C ends it with 0 although its last lines can never be written:
            # the exit waits for them a few seconds only.
            p.send_signal(signal.SIGINT)
            assert p.wait(timeout=20) == 0
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=30)
            os.close(read_end)


def test_daemon_refusal_without_configuration_goes_to_the_log(desktop):
    config = pathlib.Path(desktop.env["OSTREL_ROAMING"]) / "ostrel-tray" / "config.toml"
    config.unlink(missing_ok=True)
    logs = log_dir(desktop)
    shutil.rmtree(logs, ignore_errors=True)
    try:
        start_as_the_task_scheduler_does(desktop, ["--daemon"])
        log = logs / "ostrel-tray.log"
        text = wait_for(lambda: log.exists() and log.read_text(encoding="utf-8").count("\n") == 2 and log.read_text(
            encoding="utf-8"), 20, "no refusal in the log")
        shown = desktop.env["OSTREL_ROAMING_SHOWN"] + "\\ostrel-tray\\config.toml"
        assert re.fullmatch(STAMP + re.escape(f"Error: Configuration file not found at {shown}.\n") + STAMP + re.escape(
            "Please run the application interactively at least once without '--daemon' to complete setup.\n"),
            text), text
        assert console_pixels(desktop, "30-refusal-no-console") == 0
    finally:
        # Its notice's icon stays 10 s, as Wine's taskbar says nothing of the
        # notice within them (test_ending_notice_wine.py has a shell that
        # answers): not into the next test.
        end_program(desktop)


def ostrel_processes(desktop: Desktop) -> list[int]:
    from test_tray_wine import processes_of
    return [pid for pid, args in processes_of(desktop, "ostrel-tray.exe") if "cmd" not in args.split()[0]]


def log_lines(desktop: Desktop) -> list[str]:
    log = log_dir(desktop) / "ostrel-tray.log"
    text = log.read_text(encoding="utf-8") if log.exists() else ""
    return [re.sub("^" + STAMP, "", line) for line in text.splitlines(keepends=True)]


def fresh_log(desktop: Desktop) -> None:
    logs = log_dir(desktop)
    logs.mkdir(parents=True, exist_ok=True)
    for f in logs.glob("ostrel-tray.log*"):
        f.unlink()


def test_a_start_beside_the_logon_watcher_hands_over_and_its_window_leaves_it_watching(desktop):
    green = Reply(body=status_body([("http://b1", True, 0)]))
    with FakeRouter(green) as first, FakeRouter(Reply(body=status_body([("http://b1", True, 2)]))) as second:
        write_config(desktop, first.url)
        fresh_log(desktop)
        try:
            start_as_the_task_scheduler_does(desktop, ["--daemon"])
            wait_for_icon(desktop, "green", "40-logon-green", timeout=30)
            [watcher] = wait_for(lambda: ostrel_processes(desktop), 20, "no watcher process")

            # The wizard, answered through its input, gives the new address.
            r = subprocess.run([WINE, str(_windows_binary()), "--configure"], env=desktop.env,
                               input=f"{second.url}\nn\n".encode(), capture_output=True, timeout=60)
            shown_log = desktop.env["OSTREL_ROAMING_SHOWN"].rsplit("\\", 1)[0] + "\\Local\\ostrel-tray\\ostrel-tray.log"
            assert (r.returncode, r.stderr) == (0, b"")
            assert r.stdout.decode().endswith(
                f"[y/N]: ostrel-tray is already running; it now watches {second.url}.\nIts log: {shown_log}\n"), r.stdout
            wait_for_icon(desktop, "amber", "41-logon-watches-the-new-address")
            assert ostrel_processes(desktop) == [watcher]
            assert log_lines(desktop)[2:] == [f"Configuration read again: watching {second.url}\n",
                                              f"Router [{second.url}] status OK\n"]

            # A start in a window of its own (a double click, or the wizard) hands over too;
            # its window closing, here at the wizard's question, leaves the watcher as it was.
            start_as_the_task_scheduler_does(desktop, ["--configure"])
            wizard = wait_for(lambda: [p for p in ostrel_processes(desktop) if p != watcher], 20, "no wizard")
            wait_for(lambda: console_pixels(desktop, "42-wizard-window") > 5000, 20, "no wizard window")
            for pid in wizard:
                os.kill(pid, signal.SIGKILL)
            wait_for(lambda: console_pixels(desktop, "43-wizard-window-closed") == 0, 20, "the window stayed")
            count = len(second.requests)
            assert second.wait_for_requests(count + 3, 20)
            assert ostrel_processes(desktop) == [watcher]
            wait_for_icon(desktop, "amber", "44-still-watching")
        finally:
            end_program(desktop)


def text_pixels(desktop: Desktop, name: str) -> int:
    """The console's white text: it grows with every line the window shows."""
    shot = desktop.screenshot(name)
    x0, y0, x1, y1 = DESKTOP_AREA
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if shot.pixel(x, y) == (255, 255, 255))


def test_a_refusal_in_a_window_of_its_own_waits_for_enter(desktop):
    config = pathlib.Path(desktop.env["OSTREL_ROAMING"]) / "ostrel-tray" / "config.toml"
    config.unlink(missing_ok=True)
    # As a double click from Explorer starts it: a console window of its own.
    p = subprocess.Popen([WINE, "cmd", "/c", "start", "", "/wait", exe_path()], env=desktop.env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: console_pixels(desktop, "45-wizard-asks") > 5000, 30, "no wizard window")
        # The wizard's question on screen, drawn whole.
        shown = [-1, text_pixels(desktop, "45-wizard-asks")]
        end = time.monotonic() + 30
        while shown[-1] != shown[-2] or shown[-1] == 0:
            assert time.monotonic() < end, f"the window never settled: {shown}"
            time.sleep(0.3)
            shown.append(text_pixels(desktop, "45-wizard-asks"))
        asked = shown[-1]
        # No address: the wizard refuses. A key sent before the new window had
        # the keyboard is lost: sent again while nothing more shows.
        for _ in range(3):
            desktop.xdotool("key", "Return")
            try:
                wait_for(lambda: text_pixels(desktop, "46-refusal") > asked + 200, 5, "no refusal")
                break
            except AssertionError:
                pass
        assert text_pixels(desktop, "46-refusal") > asked + 200, "the refusal never showed"
        time.sleep(3)
        assert console_pixels(desktop, "46-refusal-still-readable") > 5000
        assert p.poll() is None and not config.exists()
        desktop.xdotool("key", "Return")
        assert p.wait(timeout=30) == 1
        wait_for(lambda: console_pixels(desktop, "47-window-closed") == 0, 20, "the window stayed")
    finally:
        if p.poll() is None:
            end_program(desktop)
            p.wait(timeout=30)


def test_uninstall_ends_the_logon_watcher_and_its_icon_leaves(desktop):
    from test_tray_wine import COLOURS, TRAY_AREA
    with FakeRouter(Reply(body=status_body([("http://b1", True, 0)]))) as router:
        write_config(desktop, router.url)
        fresh_log(desktop)
        try:
            start_as_the_task_scheduler_does(desktop, ["--daemon"])
            wait_for_icon(desktop, "green", "48-before-uninstall", timeout=30)
            r = subprocess.run([WINE, str(_windows_binary()), "--uninstall"], env=desktop.env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            assert r.returncode == 0 and r.stdout.decode().endswith("The running ostrel-tray has ended.\n"), r
            assert ostrel_processes(desktop) == []
            shot = desktop.screenshot("49-after-uninstall")
            assert all(not shot.find(c, TRAY_AREA) for c in COLOURS.values()), f"icon still shown, see {shot.path}"
            assert log_lines(desktop)[-1] == "Ended by ostrel-tray --uninstall; exiting.\n"
        finally:
            end_program(desktop)
