"""A real Linux desktop stack for one test: Xvfb, a private session bus, a tray host and dunst.

Everything is Debian's: Xvfb on a display of its own, `dbus-daemon --session`
started with the test's HOME, one of three panels holding only its
StatusNotifierItem host in a 32-pixel strip at the top of the screen, and
dunst as the notification daemon. The bus's socket and the runtime folder
(XDG_RUNTIME_DIR) lie in a short folder of their own (short_dirs.py), removed
by stop(), which ends every process of the desktop, also after a start that
failed half-way. The hosts:
- "xfce": xfce4-panel with the systray plugin; its settings store, started by
  the bus on demand, reads the panel configuration written to HOME;
- "lxqt": lxqt-panel with the statusnotifier plugin (panel.conf in HOME);
- "mate": mate-panel with the notification area applet, which the bus starts
  on demand; the panel's layout is read from GSettings' keyfile in HOME.
A desktop client's view of the bus is python3-dbus. Every wait polls with a
generous limit, so a loaded machine only makes it slower.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import signal
import subprocess
import time
from typing import Callable, Optional

import dbus

import short_dirs

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
TOOLS = ("Xvfb", "dbus-daemon", "dbus-monitor", "dunst", "dunstctl", "import", "xdotool")
PANELS = {"xfce": "xfce4-panel", "lxqt": "lxqt-panel", "mate": "mate-panel"}

WIDTH, HEIGHT, PANEL_SIZE = 480, 200, 32

PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{size}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">{tray_properties}
    </property>
  </property>
</channel>
"""

# xfce4-session's own settings: a failsafe session of one client, the panel
# (there is no window manager to wait for), no agents of its own, nothing saved.
SESSION_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
    <property name="SaveOnExit" type="bool" value="false"/>
    <property name="AutoSave" type="bool" value="false"/>
  </property>
  <property name="startup" type="empty">
    <property name="ssh-agent" type="empty"><property name="enabled" type="bool" value="false"/></property>
    <property name="gpg-agent" type="empty"><property name="enabled" type="bool" value="false"/></property>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="1"/>
      <property name="Client0_Command" type="array">
        <value type="string" value="xfce4-panel"/>
        <value type="string" value="--disable-wm-check"/>
      </property>
      <property name="Client0_Priority" type="int" value="25"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
    </property>
  </property>
</channel>
"""

LXQT_PANEL_CONF = f"""[General]
__userfile__=true

[panel1]
plugins=statusnotifier
position=Top
panelSize={PANEL_SIZE}
iconSize=22
alignment=-1

[statusnotifier]
type=statusnotifier
"""

MATE_KEYFILE = f"""[org/mate/panel/general]
object-id-list=['notification-area']
toplevel-id-list=['top']

[org/mate/panel/toplevels/top]
orientation='top'
size={PANEL_SIZE}
expand=true
screen=0

[org/mate/panel/objects/notification-area]
object-type='applet'
applet-iid='NotificationAreaAppletFactory::NotificationArea'
toplevel-id='top'
position=0
locked=true
"""

# What the bus starts on demand for each host.
BUS_SERVICES = {
    "xfce": ["org.xfce.Xfconf.service"],
    "lxqt": [],
    "mate": ["org.mate.panel.applet.NotificationAreaAppletFactory.service"],
    # scripts/desktop-check's Plasma: plasmashell will not load without its activity manager.
    "plasma": ["org.kde.ActivityManager.service", "org.kde.kglobalaccel.service"],
}

# dunst: notices stay until dismissed, so they can be counted.
DUNSTRC = """[global]
    timeout = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
"""


# A session bus as Debian's session.conf sets one up, with our own service folder.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>{address}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def missing_tools(host: str = "xfce") -> list[str]:
    return [t for t in (*TOOLS, PANELS[host]) if shutil.which(t) is None]


def wait_until(check: Callable[[], object], timeout: float, what: str, step: float = 0.1):
    """Polls `check` until it gives a true value (returned), or fails after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)


class Desktop:
    def __init__(self, tmp: pathlib.Path, host: str = "xfce", size: tuple[int, int] = (WIDTH, HEIGHT),
                 panel_size: int = PANEL_SIZE, icon_size: Optional[int] = None):
        """`host`: the tray host (xfce, lxqt, mate; another name: a desktop that
        scripts/desktop-check sets up itself); `panel_size`: the xfce panel's
        height; `icon_size`: the largest icon its tray shows (the tray plugin's
        own default when None)."""
        self.tmp = tmp
        self.host = host
        self.width, self.height = size
        self.panel_size = panel_size
        self.home = tmp / "desktop-home"
        config = self.home / ".config"
        if host == "xfce":
            xml = config / "xfce4" / "xfconf" / "xfce-perchannel-xml"
            xml.mkdir(parents=True)
            (xml / "xfce4-panel.xml").write_text(
                PANEL_XML.format(size=panel_size, tray_properties="" if icon_size is None else
                                 f'\n      <property name="icon-size" type="int" value="{icon_size}"/>'))
        elif host not in ("lxqt", "mate"):
            config.mkdir(parents=True)  # a desktop that scripts/desktop-check sets up itself
        elif host == "lxqt":
            (config / "lxqt").mkdir(parents=True)
            (config / "lxqt" / "panel.conf").write_text(LXQT_PANEL_CONF)
        else:
            (config / "glib-2.0" / "settings").mkdir(parents=True)
            (config / "glib-2.0" / "settings" / "keyfile").write_text(MATE_KEYFILE)
        (self.home / ".config" / "dunst").mkdir(parents=True)
        (self.home / ".config" / "dunst" / "dunstrc").write_text(DUNSTRC)
        self.sockets = short_dirs.make("ostrel-desktop-")
        self.runtime = self.sockets / "runtime"
        self.runtime.mkdir(mode=0o700)
        self.address = f"unix:path={self.sockets / 'session-bus'}"
        # The session bus starts on demand only what the panel needs, so a
        # notification daemon runs only when a test starts one.
        services = tmp / "bus-services"
        services.mkdir()
        for service in BUS_SERVICES.get(host, []):
            shutil.copy(f"/usr/share/dbus-1/services/{service}", services)
        self.bus_config = tmp / "session-bus.conf"
        self.bus_config.write_text(BUS_CONFIG.format(address=self.address, services=services))
        self.display: Optional[str] = None
        self._xvfb = self._bus_daemon = self._panel = self._dunst = self._session = None
        self._bus: Optional[dbus.bus.BusConnection] = None
        self.logs = tmp / "desktop-logs"
        self.logs.mkdir()

    # ---- the environment of every process of this desktop ------------------------

    def env(self, base: Optional[dict] = None) -> dict:
        env = dict(base if base is not None else os.environ)
        env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=str(self.home),
                   XDG_RUNTIME_DIR=str(self.runtime), NO_AT_BRIDGE="1")
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "SESSION_MANAGER", "WAYLAND_DISPLAY"):
            if base is None:
                env.pop(key, None)
        return env

    def _spawn(self, name: str, args: list[str], **kw) -> subprocess.Popen:
        log = open(self.logs / f"{name}.log", "ab")
        return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True, **kw)

    def start(self) -> "Desktop":
        try:
            return self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self) -> "Desktop":
        read, write = os.pipe()
        self._xvfb = self._spawn("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{self.width}x{self.height}x24",
                                          "-nolisten", "tcp", "-noreset"], pass_fds=(write,))
        os.close(write)
        number = b""
        end = time.monotonic() + 60
        while not number.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        assert number.strip().isdigit(), f"Xvfb gave no display: {number!r}"
        self.display = ":" + number.strip().decode()
        self._bus_daemon = self._spawn("dbus", ["dbus-daemon", f"--config-file={self.bus_config}", "--nofork",
                                                "--nopidfile"], env=self.env())
        self._bus = wait_until(self._connect, 60, "the session bus")
        return self

    def _connect(self):
        try:
            return dbus.bus.BusConnection(self.address)
        except dbus.exceptions.DBusException:
            return None

    @property
    def bus(self) -> dbus.bus.BusConnection:
        return self._bus

    def has_owner(self, name: str) -> bool:
        return bool(self._bus.name_has_owner(name))

    def start_panel(self) -> None:
        env = self.env()
        args = [PANELS[self.host]]
        if self.host == "xfce":
            args.append("--disable-wm-check")
        elif self.host == "mate":
            env["GSETTINGS_BACKEND"] = "keyfile"
        self._panel = self._spawn("panel", args, env=env)
        wait_until(lambda: self.has_owner(WATCHER), 90, "the panel's StatusNotifierWatcher")

    def start_session(self) -> None:
        """xfce4-session as a login starts it: it runs the panel, then the autostart entries of
        $HOME/.config/autostart (the system's own folders are left out)."""
        xml = self.home / ".config" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        (xml / "xfce4-session.xml").write_text(SESSION_XML)
        env = self.env()
        env.pop("XDG_STATE_HOME", None)
        env["XDG_CONFIG_DIRS"] = str(self.tmp / "no-system-config")
        env["TMPDIR"] = str(self.sockets)  # its .xfsm-ICE-* files
        self._session = self._spawn("session", ["xfce4-session"], env=env)
        wait_until(lambda: self.has_owner(WATCHER), 90, "the session's panel")

    def kill_panel(self) -> None:
        self._kill(self._panel)
        self._panel = None
        wait_until(lambda: not self.has_owner(WATCHER), 60, "the watcher to leave the bus")

    def start_dunst(self) -> None:
        self._dunst = self._spawn("dunst", ["dunst"], env=self.env())
        wait_until(lambda: self.has_owner(NOTIFICATIONS), 60, "dunst on the bus")

    def dunstctl(self, *args: str) -> str:
        return subprocess.run(["dunstctl", *args], env=self.env(), capture_output=True, text=True,
                              timeout=60, check=True).stdout

    @staticmethod
    def _kill(p: Optional[subprocess.Popen]) -> None:
        """Ends the process and its group (the panel's plugin wrappers): SIGTERM
        first, so that Xvfb and the session manager remove their sockets and
        lock files, SIGKILL after 10 seconds."""
        if p is None:
            return
        for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 30)):
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=grace)
                return
            except subprocess.TimeoutExpired:
                pass

    def stop(self) -> None:
        if self._bus is not None:
            self._bus.close()
            self._bus = None
        for p in (self._session, self._dunst, self._panel, self._bus_daemon, self._xvfb):
            self._kill(p)
        if self._session is not None:
            # The session manager leaves its ICE socket, named by its process
            # id, in the folder that libICE fixes.
            pathlib.Path(f"/tmp/.ICE-unix/{self._session.pid}").unlink(missing_ok=True)
        short_dirs.remove(self.sockets)

    # ---- what the screen shows ----------------------------------------------------------

    def screenshot(self) -> bytes:
        """The whole screen as raw RGB bytes, row by row."""
        shot = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "rgb:-"],
                              capture_output=True, timeout=60, check=True).stdout
        assert len(shot) == self.width * self.height * 3, len(shot)
        return shot

    def save_png(self, path: pathlib.Path) -> None:
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)], timeout=60, check=True)

    def count_colour(self, rgb: tuple[int, int, int], shot: Optional[bytes] = None) -> int:
        shot = shot if shot is not None else self.screenshot()
        panel = shot[:self.width * self.panel_size * 3]  # the panel's strip at the top
        return sum(1 for i in range(0, len(panel), 3) if panel[i] == rgb[0] and panel[i + 1] == rgb[1]
                   and panel[i + 2] == rgb[2])

    def find_colour(self, rgb: tuple[int, int, int]) -> tuple[int, int]:
        """The top left pixel of that colour in the panel's strip, as (x, y)."""
        panel = self.screenshot()[:self.width * self.panel_size * 3]
        for i in range(0, len(panel), 3):
            if tuple(panel[i:i + 3]) == rgb:
                return (i // 3) % self.width, (i // 3) // self.width
        raise AssertionError(f"no pixel of {rgb} in the panel")

    def has_popup(self) -> bool:
        """Whether a window (a menu) covers part of the bare black screen below the panel."""
        below = self.screenshot()[self.width * self.panel_size * 3:]
        return sum(1 for i in range(0, len(below), 3) if below[i:i + 3] != b"\0\0\0") > 1000

    def xdotool(self, *args: str) -> None:
        subprocess.run(["xdotool", *args], env=self.env(), check=True, timeout=60)

    # ---- a desktop client's view of the item ------------------------------------------------

    def registered_items(self) -> list[str]:
        if not self.has_owner(WATCHER):
            return []
        watcher = self._bus.get_object(WATCHER, "/StatusNotifierWatcher")
        try:
            return [str(s) for s in watcher.Get(WATCHER, "RegisteredStatusNotifierItems",
                                                dbus_interface="org.freedesktop.DBus.Properties")]
        except dbus.exceptions.DBusException:
            return []

    def item(self, service: str):
        """The item's properties proxy and its menu proxy, for a service "name" or "name/path"."""
        name, _, path = service.partition("/")
        item = self._bus.get_object(name, "/" + path if path else "/StatusNotifierItem")
        props = item.GetAll(ITEM, dbus_interface="org.freedesktop.DBus.Properties")
        menu = self._bus.get_object(name, str(props["Menu"]))
        return props, menu
