"""Why a poll failed, in words a user can act on: each cause, served for real on 127.0.0.1,
reads as its own sentence and hint above the failure text on the Linux item's card (its
ToolTip, which a click's notice shows too) and on the Windows card, while the console line
stays the failure text exactly as it was.
"""

from __future__ import annotations

import html
import re
import socket
import ssl
import threading

import pytest

from conftest import Program, _windows_binary
from fake_router import FakeRouter, Reply
from test_tray_wine import desktop  # the Wine desktop of the Windows card's tests

__all__ = ["desktop"]

STATUS = "/router/status"
SENDING = "request failed: error sending request for url ({url}/router/status)"


def unused_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TlsServer:
    """A TLS listener on 127.0.0.1 with the given certificate, answering nothing after the handshake."""

    def __init__(self, cert_and_key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*cert_and_key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"https://127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            try:
                with self.context.wrap_socket(conn, server_side=True) as tls:
                    tls.recv(65536)
            except (OSError, ssl.SSLError):
                pass

    def close(self):
        self.listener.close()


# (name, what the router does, the failure text, the sentence, the hint's start); "{url}" is
# the router's base address. A host name with a label of 70 letters is refused by the
# system's resolver before any packet leaves: a name not found, without the network.
LONG_NAME = "a" * 70 + ".test"
CAUSES = [
    ("refused", None, SENDING,
     "The router's computer refused the connection: nothing is listening at that port.",
     "Check that the router is running"),
    ("unknown name", None, SENDING, "The router's host name was not found.", "Check the name in the address"),
    ("no head within 3 s", Reply(hang=True), SENDING,
     "The router accepted the connection but did not answer within 3 seconds.", "The router may be hung"),
    ("self-signed certificate", None, SENDING,
     "The router's certificate is self-signed, so this computer does not trust it.",
     "To trust your own or a private authority, copy its certificate"),
    ("401", Reply(401, "Unauthorized", b"who are you?", "text/plain"),
     "HTTP 401 Unauthorized from {url}/router/status (who are you?)",
     "The router wants a user name and password (HTTP 401 Unauthorized).",
     "The address can carry them: http://user:***@127.0.0.1:"),
    ("HTML page", Reply(body=b"<!DOCTYPE html>\n<html><body>Welcome</body></html>", content_type="text/html"),
     "unexpected response from {url}/router/status: expected value at line 1 column 1 "
     "(<!DOCTYPE html>\n<html><body>Welcome</body></html>)",
     "A web page answered, not the router's status.", "The address may point at something other"),
    ("404", Reply(404, "Not Found", b"Not found", "text/plain"),
     "HTTP 404 Not Found from {url}/router/status (Not found)",
     "The router has no status at this address (HTTP 404 Not Found).",
     "The address must be the router's base address"),
]
WINE_CAUSES = ["refused", "no head within 3 s", "401", "HTML page", "404"]


class Served:
    """The address that shows one cause, for as long as the test runs."""

    def __init__(self, name, reply, self_signed):
        self._close = lambda: None
        if name == "refused":
            self.url = f"http://127.0.0.1:{unused_port()}"
        elif name == "unknown name":
            self.url = f"http://{LONG_NAME}:4000"
        elif name == "self-signed certificate":
            server = TlsServer(self_signed)
            self.url, self._close = server.url, server.close
        else:
            router = FakeRouter(reply)
            self.url, self._close = router.url, router.close

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._close()


def console_line(running, url: str, failure: str) -> bool:
    """The first line on standard error is the FAILED line with the failure text exactly."""
    line = f"Router [{url}] status FAILED: {failure}\n"
    lines = running.err.wait_for(line.count("\n"), 30)
    assert "".join(lines[:line.count("\n")]) == line
    return True


def flat(text: str) -> str:
    """A wrapped text with its line breaks undone (wrapping breaks at blanks and drops them)."""
    return re.sub(r"\s+", " ", text)


# ---- natively: the Linux item's ToolTip on a real session bus --------------------------

@pytest.mark.parametrize("name, reply, text, sentence, hint", CAUSES, ids=[c[0] for c in CAUSES])
def test_each_cause_reads_as_its_own_sentence_natively(native, tmp_path, self_signed, name, reply, text, sentence,
                                                       hint):
    from desktop import ITEM, Desktop, missing_tools, wait_until
    if missing_tools():
        pytest.skip(f"desktop tools missing: {missing_tools()}")
    desktop = Desktop(tmp_path / "desktop").start()
    try:
        desktop.start_panel()
        with Served(name, reply, self_signed) as served:
            native.write_config(f'router_url = "{served.url}"\n')
            native.env.update(desktop.env(native.env))
            with native.start([]) as running:
                failure = text.format(url=served.url)
                # The console line is the failure text as it always was.
                assert console_line(running, served.url, failure)
                item = f"org.kde.StatusNotifierItem-{running.popen.pid}-1"

                def tooltip():
                    try:
                        props = desktop.bus.get_object(item, "/StatusNotifierItem").GetAll(
                            ITEM, dbus_interface="org.freedesktop.DBus.Properties")
                    except Exception:
                        return None
                    text = str(props["ToolTip"][3])
                    # A text with markup characters goes as escaped markup.
                    if text.startswith("<span>"):
                        text = html.unescape(text.removeprefix("<span>").removesuffix("</span>"))
                    return text

                wait_until(lambda: (tooltip() or "").startswith("Cannot get status\n"), 60, "the failed card")
                lines = tooltip().split("\n")
                assert lines[1] == sentence
                body = flat("\n".join(lines[2:]))
                assert body.startswith(flat(hint)), body
                # The failure text last, whole (a long address may break mid-word).
                assert re.sub(r"\s", "", body).endswith(re.sub(r"\s", "", failure)), body
                assert running.popen.poll() is None
    finally:
        desktop.stop()


# ---- under Wine: the Windows card, read back through its window --------------------------

@pytest.mark.parametrize("name", WINE_CAUSES)
def test_each_cause_reads_as_its_own_sentence_on_the_windows_card_wine(desktop, tmp_path, name):
    from test_card_wine import open_card_and_shoot
    from test_tray_wine import QUIET_CONFIG, wait_for_icon
    _, reply, text, sentence, hint = next(c for c in CAUSES if c[0] == name)
    program = Program("wine", _windows_binary(), tmp_path, desktop.env)
    with Served(name, reply, None) as served:
        program.write_config(QUIET_CONFIG.format(url=served.url))
        with program.start([]) as run:
            icon = wait_for_icon(desktop, "red", f"cause-{name.replace(' ', '-')}")
            failure = text.format(url=served.url)
            assert console_line(run, served.url, failure)
            card, _ = open_card_and_shoot(desktop, icon, f"cause-{name.replace(' ', '-')}-card")
            assert card["lines"][1] == "Cannot get status"
            assert card["lines"][2] == sentence
            assert card["lines"][3].startswith(hint)
            assert "\n".join(card["lines"][4:]) == failure  # the window text leaves the times out

