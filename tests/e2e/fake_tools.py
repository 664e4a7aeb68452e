"""Fake schtasks and PowerShell tools placed where the program under test finds them."""

from __future__ import annotations

import json
import pathlib
import shutil

TASK = "Ostrel Tray"
HEADER = "Creating Windows Task Scheduler task 'Ostrel Tray' ...\nUsing exe path: {exe}\n"


class Staged:
    """A copy of one program of the build with fake tools where it finds them."""

    def __init__(self, program, tmp: pathlib.Path, exe_name: str, folder: str, tools):
        build = program.exe.parent
        suffix = ".exe" if program.kind == "wine" else ""
        self.program = program
        self.suffix = suffix
        self.home = tmp / folder
        self.home.mkdir(parents=True)
        source = build / exe_name if exe_name == "ostrel-tray" else build / "tests" / exe_name
        self.exe = self.home / (exe_name + suffix)
        shutil.copy2(source.with_name(source.name + suffix), self.exe)
        self.tools_dir = self.home if program.kind == "wine" else tmp / "bin"
        self.tools_dir.mkdir(exist_ok=True)
        for tool in tools:
            shutil.copy2(build / "tests" / ("fake_tool" + suffix), self.tools_dir / (tool + suffix))
        self.log = tmp / "calls.jsonl"
        env = program.env
        env["OSTREL_FAKE_LOG"] = self.windows_path(self.log)
        if program.kind == "native":
            env["PATH"] = f"{self.tools_dir}:{env.get('PATH', '/usr/bin:/bin')}"
        program.exe = self.exe

    def windows_path(self, path: pathlib.Path) -> str:
        return "Z:" + str(path).replace("/", "\\") if self.program.kind == "wine" else str(path)

    @property
    def shown_exe(self) -> str:
        return self.windows_path(self.exe)

    def shown_tool(self, tool: str) -> str:
        return self.windows_path(self.tools_dir / (tool + self.suffix))

    def answer(self, tool: str, code: int = 0, out: bytes = b"", err: bytes = b"") -> None:
        (self.tools_dir / f"{tool}.exit").write_text(str(code))
        (self.tools_dir / f"{tool}.stdout").write_bytes(out)
        (self.tools_dir / f"{tool}.stderr").write_bytes(err)

    def calls(self) -> list[dict]:
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text(encoding="utf-8").splitlines()]


def create_args(exe: str) -> list[str]:
    return ["/create", "/tn", TASK, "/tr", f'"{exe}" --daemon', "/sc", "onlogon", "/f"]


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
