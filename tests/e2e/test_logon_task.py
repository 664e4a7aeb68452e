"""The logon task's three actions against fake schtasks and PowerShell tools.

The fakes are copies of tests/tools/fake_tool: under Wine in the prefix's
system folder, with planted copies beside the exe, in the current directory
and on PATH that must never start. Each records its arguments, standard input
and decoded -EncodedCommand. The Linux build writes an autostart entry
instead (test_autostart.py).
"""

from __future__ import annotations

import shutil

import pytest

from fake_tools import HEADER, PLANTED, TASK, Staged, create_args, split_like_crt

ELEVATING = "Direct schtasks failed \u2014 elevating via UAC...\n"
HINT = ("Hint: Run manually from an elevated (admin) command prompt:\n"
        "    schtasks /create /tn \"Ostrel Tray\" /tr \"{exe} --daemon\" /sc onlogon /f\n")
NOT_FOUND = {"native": "No such file or directory (os error 2)", "wine": "File not found. (os error 2)"}
SINGLE_QUOTES = "'\u2018\u2019\u201a\u201b"


@pytest.fixture
def stage(program, tmp_path):
    if program.kind == "native":
        pytest.skip("the Linux build starts at logon through its autostart entry (test_autostart.py)")

    def make(exe_name="install_task_probe", folder="app", tools=("schtasks", "PowerShell")):
        return Staged(program, tmp_path, exe_name, folder, tools)
    return make


def powershell_tokens(script: str) -> tuple[str, list[str]]:
    """The code outside single-quoted literals (each shown as <literal>) and their values."""
    code, literals, i = "", [], 0
    while i < len(script):
        if script[i] not in SINGLE_QUOTES:
            code, i = code + script[i], i + 1
            continue
        value, i = "", i + 1
        while True:
            assert i < len(script), "unterminated literal"
            if script[i] in SINGLE_QUOTES:
                if i + 1 < len(script) and script[i + 1] in SINGLE_QUOTES:
                    value, i = value + script[i + 1], i + 2
                    continue
                i += 1
                break
            value, i = value + script[i], i + 1
        code += "<literal>"
        literals.append(value)
    return code, literals


def check_elevated_call(staged: Staged, call: dict, definition: str) -> None:
    """PowerShell got the safe form, and its script runs exactly the direct creation."""
    assert call["tool"] == "PowerShell"
    assert call["argv"][:5] == ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand"]
    assert len(call["argv"]) == 6 and call["stdin"] == ""
    code, literals = powershell_tokens(call["script"])
    assert code == ("$ErrorActionPreference = <literal>\n$schtasks = <literal>\n$arguments = <literal>\n"
                    "try {\n    $p = Start-Process -FilePath $schtasks -ArgumentList $arguments "
                    "-Verb RunAs -Wait -PassThru\n    exit $p.ExitCode\n} catch {\n"
                    "    [Console]::Error.WriteLine($_.Exception.Message)\n    exit 1\n}\n")
    assert literals[:2] == ["Stop", staged.shown_tool("schtasks")]
    assert split_like_crt(literals[2]) == create_args(definition)


@pytest.mark.parametrize("out, shown", [
    (b"", ""),
    (b" \t\r\n \r\n", "schtasks output: \n"),
    ("SUCCESS: The scheduled task \"Ostrel Tray\" has successfully been created.\r\n".encode(),
     "schtasks output: SUCCESS: The scheduled task \"Ostrel Tray\" has successfully been created.\n"),
    # Not UTF-8: natively U+FFFD, under Wine code page 437 (its OEM code page in an English locale).
    (b"  \x82 done \n", {"native": "schtasks output: \ufffd done\n", "wine": "schtasks output: \u00e9 done\n"}),
], ids=["empty", "blank", "text", "not-utf8"])
def test_direct_creation(program, stage, out, shown):
    if isinstance(shown, dict):
        shown = shown[program.kind]
    if program.kind == "wine":
        program.env["LC_ALL"] = "en_US.UTF-8"  # Wine's OEM code page: 437
    staged = stage()
    staged.answer("schtasks", 0, out, b"ignored error text")
    r = program.run([])
    assert (r.code, r.err) == (0, "")
    assert r.out == HEADER.format(exe=staged.shown_exe) + "Created task: Ostrel Tray\n" + shown
    calls = staged.calls()
    assert [c["tool"] for c in calls] == ["schtasks"]
    staged.check_create_call(calls[0])
    assert calls[0]["stdin"] == ""


ELEVATED_CASES = [
    # PowerShell's answer -> what follows the elevating line on stdout, and stderr
    pytest.param((0, b"", b"noise"), "Created task (elevated): Ostrel Tray\n", "", id="ok-silent"),
    pytest.param((0, b"\r\n  SUCCESS \xe2\x9c\x93\r\n", b""), "Created task (elevated): Ostrel Tray\nSUCCESS \u2713\n",
                 "", id="ok-with-output"),
    pytest.param((1, b"partial out\n", b"The operation was canceled by the user.\r\n"), "",
                 "Failed to create schtasks entry via UAC (exit exit code: 1):\npartial out\n"
                 "The operation was canceled by the user.\r\n\n" + HINT, id="declined"),
    pytest.param((1, b"", b""), "", "Failed to create schtasks entry via UAC (exit exit code: 1):\n\n" + HINT,
                 id="failed-silent"),
    pytest.param((0xC0000142, b"", b"x"), "", "Failed to create schtasks entry via UAC (exit exit code: 0xc0000142):\nx\n"
                 + HINT, id="crash-status"),
]


@pytest.mark.parametrize("answer, out_tail, err", ELEVATED_CASES)
def test_direct_failure_retries_elevated(program, stage, answer, out_tail, err):
    if answer[0] > 255 and program.kind != "wine":
        pytest.skip("exit codes above 255 exist only on Windows")
    staged = stage()
    staged.answer("schtasks", 1, b"DIRECT-OUT access denied\n", b"DIRECT-ERR access denied\n")
    staged.answer("PowerShell", *answer)
    r = program.run([])
    assert r.code == 0
    assert r.out == HEADER.format(exe=staged.shown_exe) + ELEVATING + out_tail
    assert r.err == err.format(exe=staged.shown_exe)
    assert "DIRECT" not in r.out + r.err  # the direct run's texts are never shown
    calls = staged.calls()
    assert [c["tool"] for c in calls] == ["schtasks", "PowerShell"]
    check_elevated_call(staged, calls[1], staged.check_create_call(calls[0]))


HOSTILE_FOLDER = ("Program Files ' & $HOME `whoami` $(calc) \u2019q\u2018 \u201c\u00dcn\u00efc\u00f6d\u00e9\u201d "
                  "\u0417\u0434 &amp;")
# Not allowed in a Windows file name, but in a Linux one.
NATIVE_ONLY_HOSTILE = ' <b>"q"</b>'


def test_exe_path_with_hostile_characters_stays_literal(program, stage):
    staged = stage(folder=HOSTILE_FOLDER + (NATIVE_ONLY_HOSTILE if program.kind == "native" else ""))
    staged.answer("schtasks", 1)
    staged.answer("PowerShell", 1)
    r = program.run([])
    exe = staged.shown_exe
    assert HOSTILE_FOLDER in exe
    assert r.code == 0
    assert r.out == HEADER.format(exe=exe) + ELEVATING
    assert r.err == "Failed to create schtasks entry via UAC (exit exit code: 1):\n\n" + HINT.format(exe=exe)
    direct, elevated = staged.calls()
    check_elevated_call(staged, elevated, staged.check_create_call(direct))  # the path survives the XML


def test_exe_path_too_long_for_the_task_is_refused_before_schtasks(program, stage):
    staged = stage(folder="p" * 150 + "/" + "q" * 150)
    r = program.run([])
    exe = staged.shown_exe
    assert len(exe) > 260
    assert r.code == 0  # the wizard would go on watching
    assert r.out == HEADER.format(exe=exe)
    assert r.err == (f"The exe path is too long for a Task Scheduler task ({len(exe)} characters, at most 260): "
                     "move ostrel-tray to a shorter path and run --configure again.\n")
    assert staged.calls() == []
    assert staged.leftover_definitions() == []


def test_schtasks_missing_ends_with_exit_1(program, stage):
    staged = stage(tools=("PowerShell",))
    r = program.run([])
    assert r.code == 1
    assert r.out == HEADER.format(exe=staged.shown_exe)
    assert r.err == f"Failed to spawn schtasks: {NOT_FOUND[program.kind]}\n"
    assert staged.calls() == []
    assert staged.leftover_definitions() == []


def test_powershell_missing_ends_with_exit_1(program, stage):
    staged = stage(tools=("schtasks",))
    staged.answer("schtasks", 1)
    r = program.run([])
    assert r.code == 1
    assert r.out == HEADER.format(exe=staged.shown_exe) + ELEVATING
    assert r.err == f"Failed to spawn PowerShell: {NOT_FOUND[program.kind]}\n"
    assert [c["tool"] for c in staged.calls()] == ["schtasks"]
    staged.check_create_call(staged.calls()[0])
    assert staged.leftover_definitions() == []


START = "Starting Task Scheduler task 'Ostrel Tray' ...\n"
REMOVE = "Removing Windows Task Scheduler task 'Ostrel Tray' ...\n"


@pytest.mark.parametrize("args, code, out, err, sent", [
    (["--start-service"], 0, START + "Task started: Ostrel Tray\n", "", [["/run", "/tn", TASK]]),
    (["--start-service"], 1, START, "Failed to start task. Is it installed? Try: --configure\n",
     [["/run", "/tn", TASK]]),
    (["--start-service", "--daemon", "--configure"], 0, START + "Task started: Ostrel Tray\n", "",
     [["/run", "/tn", TASK]]),
    (["--start-service"], None, START, "Error: {not_found}\n", []),
    (["--uninstall"], 0, REMOVE + "Task removed: Ostrel Tray\n", "", [["/delete", "/tn", TASK, "/f"]]),
    (["--uninstall"], 1, REMOVE + "Task not found or already removed.\n", "",
     [["/delete", "/tn", TASK, "/f"], ["/query", "/tn", TASK]]),
    (["--start-service", "--uninstall"], 0, REMOVE + "Task removed: Ostrel Tray\n", "",
     [["/delete", "/tn", TASK, "/f"]]),
    (["--uninstall"], None, REMOVE, "Error: {not_found}\n", []),
], ids=["start-ok", "start-fails", "start-ignores-other-flags", "start-missing",
        "delete-ok", "delete-and-query-fail", "delete-wins", "delete-missing"])
def test_start_and_uninstall_exit_0_unless_the_task_stays(program, stage, args, code, out, err, sent):
    err = err.format(not_found=NOT_FOUND[program.kind])
    staged = stage(exe_name="ostrel-tray", tools=() if code is None else ("schtasks",))
    if code is not None:
        staged.answer("schtasks", code, b"TOOL-OUT\n", b"TOOL-ERR\n")
    r = program.run(args)
    assert (r.code, r.out, r.err) == (0, out, err)
    assert [c["argv"] for c in staged.calls()] == sent
    assert not program.config_dir.exists()  # neither action touches the configuration


DENIED = ("schtasks did not remove the task: ERROR: Access is denied.\n"
          "It is still there \u2014 removing it with administrator rights via UAC...\n")
STILL_THERE = ("The task 'Ostrel Tray' is still there and starts ostrel-tray at every logon.\n"
               "Hint: Run manually from an elevated (admin) command prompt:\n"
               "    schtasks /delete /tn \"Ostrel Tray\" /f\n")


@pytest.mark.parametrize("query, elevated, code, out, err", [
    (1, None, 0, "Task not found or already removed.\n", ""),
    (0, (0, b"", b""), 0, DENIED + "Task removed (elevated): Ostrel Tray\n", ""),
    (0, (1, b"", b"The operation was canceled by the user.\r\n"), 1, DENIED,
     "Failed to remove the task via UAC (exit exit code: 1):\nThe operation was canceled by the user.\r\n\n" +
     STILL_THERE),
], ids=["not-found", "denied-then-removed-elevated", "denied-then-refused"])
def test_a_failed_delete_is_told_apart_by_a_query_and_retried_elevated(program, stage, query, elevated, code, out,
                                                                         err):
    """schtasks answers in the user's language: the query's exit status alone tells the task is still there."""
    staged = stage(exe_name="ostrel-tray")
    if query == 0:
        staged.answer_verb("schtasks", "delete", 1, b"", b"ERROR: Access is denied.\r\n")
    else:
        staged.answer_verb("schtasks", "delete", 1, b"", b"ERROR: The system cannot find the file specified.\r\n")
    staged.answer_verb("schtasks", "query", query, b"Folder: \\\r\nOstrel Tray  N/A  Ready\r\n" if query == 0 else b"",
                       b"" if query == 0 else b"ERROR: The system cannot find the file specified.\r\n")
    if elevated is not None:
        staged.answer("PowerShell", *elevated)
    r = program.run(["--uninstall"])
    assert (r.code, r.out, r.err) == (code, REMOVE + out, err)
    calls = staged.calls()
    assert [c["argv"][:1] for c in calls[:2]] == [["/delete"], ["/query"]]
    assert calls[1]["argv"] == ["/query", "/tn", TASK]
    if elevated is None:
        assert len(calls) == 2
        return
    assert len(calls) == 3 and calls[2]["tool"] == "PowerShell"
    assert calls[2]["argv"][:5] == ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand"]
    _, literals = powershell_tokens(calls[2]["script"])
    assert literals[:2] == ["Stop", staged.shown_tool("schtasks")]
    assert split_like_crt(literals[2]) == ["/delete", "/tn", TASK, "/f"]


def test_uninstall_leaves_the_configuration(program, stage):
    staged = stage(exe_name="ostrel-tray", tools=("schtasks",))
    program.write_config('router_url = "http://127.0.0.1:9"\n')
    r = program.run(["--uninstall"])
    assert (r.code, r.out, r.err) == (0, REMOVE + "Task removed: Ostrel Tray\n", "")
    assert program.config_file.read_text() == 'router_url = "http://127.0.0.1:9"\n'
    assert len(staged.calls()) == 1


def test_planted_tools_never_start(program, stage):
    """Copies beside the exe, in the current directory and on PATH stay unused in every action."""
    if program.kind != "wine":
        pytest.skip("the Linux build looks its tools up on PATH")
    staged = stage(exe_name="ostrel-tray")
    staged.answer("schtasks", 1)
    staged.answer("PowerShell", 1)
    runs = [program.run(args) for args in (["--uninstall"], ["--start-service"])]
    program.exe = staged.home / "install_task_probe.exe"
    shutil.copy2(staged.build / "tests" / "install_task_probe.exe", program.exe)
    runs.append(program.run([]))
    for r in runs:
        assert r.code == 0 and PLANTED not in r.out + r.err and "97" not in r.err
    tools = [(c["tool"], c["argv"][0]) for c in staged.calls()]
    assert tools == [("schtasks", "/delete"), ("schtasks", "/query"), ("schtasks", "/run"), ("schtasks", "/create"),
                     ("PowerShell", "-NoProfile")]


# What schtasks and PowerShell print on a German Windows: code page 850 on a pipe.
# Ø and Á differ between 850 and 437, so the right code page shows.
GERMAN = "ERFOLGREICH: Die geplante Aufgabe \"Ostrel Tray\" wurde erstellt. \u00c4\u00d6\u00dc \u00e4\u00f6\u00fc\u00df \u00d8 \u00c1"


@pytest.mark.parametrize("elevated", [False, True], ids=["direct", "elevated-failure"])
def test_tool_output_in_the_oem_code_page_reads_right(program, stage, elevated):
    if program.kind != "wine":
        pytest.skip("Linux has no OEM code page: such bytes stay invalid UTF-8 (see test_direct_creation)")
    program.env["LC_ALL"] = "de_DE.UTF-8"  # Wine's OEM code page becomes 850
    staged = stage()
    raw = GERMAN.encode("cp850")
    if elevated:
        staged.answer("schtasks", 1)
        staged.answer("PowerShell", 1, raw + b"\r\n", b"Zugriff verweigert \x84\r\n")
    else:
        staged.answer("schtasks", 0, raw + b"\r\n")
    r = program.run([])
    assert r.code == 0
    if elevated:
        assert r.err == ("Failed to create schtasks entry via UAC (exit exit code: 1):\n" + GERMAN +
                         "\r\nZugriff verweigert \u00e4\r\n\n" + HINT.format(exe=staged.shown_exe))
    else:
        assert r.out == HEADER.format(exe=staged.shown_exe) + "Created task: Ostrel Tray\nschtasks output: " + GERMAN + "\n"
