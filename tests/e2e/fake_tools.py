"""Fake schtasks and PowerShell tools placed where the program under test finds them."""

from __future__ import annotations

import json
import pathlib
import re
import shutil
import xml.etree.ElementTree as ElementTree

TASK = "Ostrel Tray"
HEADER = "Creating Windows Task Scheduler task 'Ostrel Tray' ...\nUsing exe path: {exe}\n"


# Where the program starts each tool from under Wine: the system folder only.
WINE_TOOL_FOLDERS = {"schtasks": ".", "PowerShell": "WindowsPowerShell/v1.0"}
PLANTED = "PLANTED"


class Staged:
    """A copy of one program of the build with fake tools where it must find them.

    Natively the fakes go first on PATH. Under Wine they replace the tools in
    the prefix's system folder (Wine's own builtins are overridden for the
    run), and copies that answer "PLANTED" with exit code 97 lie beside the
    exe, in the current directory and on PATH, where they must never start.
    """

    def __init__(self, program, tmp: pathlib.Path, exe_name: str, folder: str, tools):
        build = program.exe.parent
        suffix = ".exe" if program.kind == "wine" else ""
        self.program = program
        self.build = build
        self.suffix = suffix
        self.home = tmp / folder
        self.home.mkdir(parents=True)
        source = build / exe_name if exe_name == "ostrel-tray" else build / "tests" / exe_name
        self.exe = self.home / (exe_name + suffix)
        shutil.copy2(source.with_name(source.name + suffix), self.exe)
        fake = build / "tests" / ("fake_tool" + suffix)
        env = program.env
        self.log = tmp / "calls.jsonl"
        env["OSTREL_FAKE_LOG"] = self.windows_path(self.log)
        self.paths: dict[str, pathlib.Path] = {}
        if program.kind == "wine":
            system = pathlib.Path(env["OSTREL_SYSTEM32"])
            for tool, sub in WINE_TOOL_FOLDERS.items():
                self.paths[tool] = system / sub / (tool.lower() + suffix)
            planted = [self.home, tmp, tmp / "on-path"]
            for where in planted:
                where.mkdir(exist_ok=True)
                for tool in WINE_TOOL_FOLDERS:
                    shutil.copy2(fake, where / (tool + suffix))
                    self._answer(where / (tool + suffix), 97, PLANTED.encode(), PLANTED.encode())
            env["PATH"] = self.windows_path(tmp / "on-path") + ";" + env.get("PATH", "")
            overrides = ";".join(f"{tool.lower()}.exe=n" for tool in WINE_TOOL_FOLDERS)
            env["WINEDLLOVERRIDES"] = env.get("WINEDLLOVERRIDES", "") + ";" + overrides
        else:
            env["TMPDIR"] = str(tmp / "temp")
            (tmp / "temp").mkdir(exist_ok=True)
            bin_dir = tmp / "bin"
            bin_dir.mkdir(exist_ok=True)
            self.tools_dir = bin_dir
            for tool in dict.fromkeys([*WINE_TOOL_FOLDERS, *tools]):  # systemctl for the Linux build
                self.paths[tool] = bin_dir / tool
            env["PATH"] = f"{bin_dir}:{env.get('PATH', '/usr/bin:/bin')}"
        for tool, path in self.paths.items():
            path.unlink(missing_ok=True)
            for kind in ("exit", "stdout", "stderr"):  # a verb's answers left by an earlier test
                for left in path.parent.glob(f"{tool}.*.{kind}"):
                    left.unlink()
            if tool in tools:
                path.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(fake, path)
            self._answer(path, 0, b"", b"")
        program.exe = self.exe

    def windows_path(self, path: pathlib.Path) -> str:
        return "Z:" + str(path).replace("/", "\\") if self.program.kind == "wine" else str(path)

    def unix_path(self, shown: str) -> pathlib.Path:
        """Where a path the program names lies on this machine."""
        if self.program.kind != "wine":
            return pathlib.Path(shown)
        drive, rest = shown[0].upper(), shown[3:].replace("\\", "/")
        if drive == "Z":
            return pathlib.Path("/" + rest)
        return pathlib.Path(self.program.env["OSTREL_SYSTEM32"]).parents[1] / rest

    def leftover_definitions(self) -> list[pathlib.Path]:
        if self.program.kind == "wine":
            temp = pathlib.Path(self.program.env["OSTREL_ROAMING"]).parents[1] / "Temp"
        else:
            temp = pathlib.Path(self.program.env["TMPDIR"])
        return list(temp.glob("ostrel-tray-task-*"))

    @property
    def user(self) -> str:
        """The pattern of the SID of the account the program runs as (Wine's user is S-1-5-21-0-0-0-1000)."""
        return r"S-1-5-21(-\d+)+"

    def check_create_call(self, call: dict) -> str:
        """A creation from a definition file as the task needs it; returns the file's path."""
        argv = call["argv"]
        assert argv[:4] == ["/create", "/tn", TASK, "/xml"] and argv[5:] == ["/f"], argv
        name = re.split(r"[\\/]", argv[4])[-1]
        assert name.startswith("ostrel-tray-task-") and name.endswith(".xml"), argv[4]
        assert call["xml_encoding"] == "utf-16le+bom"
        check_definition(call["xml"], self.shown_exe, self.user)
        assert not self.unix_path(argv[4]).exists(), "the definition file is removed afterwards"
        return argv[4]

    @property
    def shown_exe(self) -> str:
        return self.windows_path(self.exe)

    def shown_tool(self, tool: str) -> str:
        if self.program.kind == "wine":  # as GetSystemDirectoryW names the folder
            sub = WINE_TOOL_FOLDERS[tool]
            return "C:\\windows\\system32\\" + ("" if sub == "." else sub.replace("/", "\\") + "\\") + \
                tool.lower() + ".exe"
        return self.windows_path(self.paths[tool])

    @staticmethod
    def _answer(path: pathlib.Path, code: int, out: bytes, err: bytes) -> None:
        path.with_suffix(".exit").write_text(str(code))
        path.with_suffix(".stdout").write_bytes(out)
        path.with_suffix(".stderr").write_bytes(err)

    def answer(self, tool: str, code: int = 0, out: bytes = b"", err: bytes = b"") -> None:
        self._answer(self.paths[tool], code, out, err)

    def answer_verb(self, tool: str, verb: str, code: int = 0, out: bytes = b"", err: bytes = b"") -> None:
        """The answer to calls of `verb`: a first argument "/verb" (schtasks), else the first argument
        starting with neither - nor / (systemctl)."""
        stem = self.paths[tool].with_name(f"{tool}.{verb}")
        (stem.parent / (stem.name + ".exit")).write_text(str(code))
        (stem.parent / (stem.name + ".stdout")).write_bytes(out)
        (stem.parent / (stem.name + ".stderr")).write_bytes(err)

    def calls(self) -> list[dict]:
        if not self.log.exists():
            return []
        calls = [json.loads(line) for line in self.log.read_text(encoding="utf-8").splitlines()]
        for call in calls:  # powershell.exe under Wine, PowerShell on PATH natively
            call["tool"] = {t.lower(): t for t in WINE_TOOL_FOLDERS}.get(call["tool"].lower(), call["tool"])
        return calls


NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}


def check_definition(xml: str, exe: str, user_pattern: str) -> None:
    """The task definition read back by an XML parser: trigger, principal, settings, action."""
    assert xml.startswith('<?xml version="1.0" encoding="UTF-16"?>\n')
    # ElementTree refuses a declared encoding on a str; the bytes were UTF-16 already.
    task = ElementTree.fromstring(xml.split("\n", 1)[1])
    assert task.tag == "{%s}Task" % NS["t"]
    assert task.attrib == {"version": "1.3"}  # the version the published schema fixes

    def text(path: str) -> str:
        found = task.findall(path, NS)
        assert len(found) == 1, path
        return found[0].text

    assert re.fullmatch(user_pattern, text("t:Triggers/t:LogonTrigger/t:UserId"))
    assert text("t:Principals/t:Principal/t:UserId") == text("t:Triggers/t:LogonTrigger/t:UserId")
    assert text("t:Principals/t:Principal/t:LogonType") == "InteractiveToken"
    assert text("t:Principals/t:Principal/t:RunLevel") == "LeastPrivilege"
    assert text("t:Settings/t:DisallowStartIfOnBatteries") == "false"
    assert text("t:Settings/t:StopIfGoingOnBatteries") == "false"
    assert text("t:Settings/t:ExecutionTimeLimit") == "PT0S"
    assert text("t:Settings/t:MultipleInstancesPolicy") == "IgnoreNew"
    assert text("t:Settings/t:Priority") == "6"
    assert len(task.findall("t:Actions/*", NS)) == 1
    assert task.find("t:Actions", NS).get("Context") == task.find("t:Principals/t:Principal", NS).get("id")
    assert text("t:Actions/t:Exec/t:Command") == exe
    assert text("t:Actions/t:Exec/t:Arguments") == "--daemon"


def create_args(definition: str) -> list[str]:
    return ["/create", "/tn", TASK, "/xml", definition, "/f"]


def split_like_crt(line: str) -> list[str]:
    """The C runtime's splitting of a command line (program name excluded)."""
    args, i = [], 0
    while i < len(line):
        while i < len(line) and line[i] in " \t":
            i += 1
        if i == len(line):
            break
        arg, quoted = "", False
        while i < len(line):
            c = line[i]
            if c == "\\":
                j = i
                while j < len(line) and line[j] == "\\":
                    j += 1
                n = j - i
                if j < len(line) and line[j] == '"':
                    arg += "\\" * (n // 2)
                    if n % 2:
                        arg += '"'
                        j += 1
                else:
                    arg += "\\" * n
                i = j
            elif c == '"':
                if quoted and line[i + 1:i + 2] == '"':
                    arg, i = arg + '"', i + 2
                else:
                    quoted, i = not quoted, i + 1
            elif c in " \t" and not quoted:
                break
            else:
                arg, i = arg + c, i + 1
        args.append(arg)
    return args


# The Linux build's logon start: the freedesktop autostart entry.
ENTRY = "ostrel-tray.desktop"
AUTOSTART_HEADER = "Creating desktop autostart entry 'ostrel-tray.desktop' ...\nUsing exe path: {exe}\n"
AUTOSTART_CREATED = "Created autostart entry: {entry}\n"


def entry_file(program) -> pathlib.Path:
    """Where the native program under test puts its autostart entry: under its XDG_CONFIG_HOME."""
    return pathlib.Path(program.env["XDG_CONFIG_HOME"]) / "autostart" / ENTRY


# The wizard's question about the logon start, per build.
LOGON_QUESTION = {
    "wine": "Would you like to install and run this via Windows Task Scheduler at logon? [y/N]: ",
    "native": "Would you like to install and run this via your desktop's autostart at logon? [y/N]: ",
}
