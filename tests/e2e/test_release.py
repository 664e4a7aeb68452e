"""The Windows exe as it ships: what it imports, and the release zip."""

from __future__ import annotations

import os
import re
import subprocess
import zipfile

import pytest

from conftest import ROOT, WINE

BUILD = ROOT / "build" / "windows"  # the windows preset's folder
EXE = BUILD / "ostrel-tray.exe"
PACKAGE = BUILD / "ostrel-tray-0.1.0-win64.zip"
OBJDUMP = "x86_64-w64-mingw32-objdump"

# DLLs that every Windows 10 installation has in System32 (lower case).
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dbghelp.dll",
    "dnsapi.dll", "gdi32.dll", "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll",
    "mswsock.dll", "ncrypt.dll", "normaliz.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll",
    "rpcrt4.dll", "secur32.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll",
    "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll", "winhttp.dll", "wininet.dll",
    "winmm.dll", "ws2_32.dll", "wtsapi32.dll",
}
# API sets (api-ms-win-core-synch-l1-2-0.dll, api-ms-win-crt-runtime-l1-1-0.dll ...)
# are resolved by the loader of Windows 10 itself.
API_SET = re.compile(r"(api|ext)-ms-win-[a-z0-9-]+-l\d+-\d+-\d+\.dll")


def ships_with_windows(dll: str) -> bool:
    name = dll.lower()
    return name in SYSTEM_DLLS or API_SET.fullmatch(name) is not None


def imported_dlls(exe) -> list[str]:
    dump = subprocess.run([OBJDUMP, "-p", str(exe)], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)\s*$", dump, re.MULTILINE)


def section_names(exe) -> list[str]:
    dump = subprocess.run([OBJDUMP, "-h", str(exe)], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)\s", dump, re.MULTILINE)


@pytest.fixture(scope="module")
def exe():
    if not EXE.exists():
        if os.environ.get("OSTREL_E2E_REQUIRE") == "1":
            pytest.fail(f"{EXE} missing")
        pytest.skip(f"{EXE} not built")
    return EXE


@pytest.mark.parametrize("dll, ships", [
    ("KERNEL32.dll", True), ("WS2_32.dll", True), ("api-ms-win-core-synch-l1-2-0.dll", True),
    ("api-ms-win-crt-runtime-l1-1-0.dll", True),
    # the MinGW runtime and libraries that a static link keeps out of the imports
    ("libstdc++-6.dll", False), ("libgcc_s_seh-1.dll", False), ("libwinpthread-1.dll", False),
    ("libcurl-4.dll", False), ("api-ms-win-core-synch.dll", False), ("zlib1.dll", False),
])
def test_allow_list_tells_system_dlls_from_runtime_dlls(dll, ships):
    assert ships_with_windows(dll) is ships


def test_exe_imports_only_dlls_that_ship_with_windows_10(exe):
    dlls = imported_dlls(exe)
    assert "kernel32.dll" in {d.lower() for d in dlls}, dlls  # the dump was read
    assert [d for d in dlls if not ships_with_windows(d)] == []


def icon_sizes(ico) -> list[int]:
    listing = subprocess.run(["icotool", "-l", str(ico)], capture_output=True, text=True, check=True).stdout
    return [int(w) for w in re.findall(r"--width=(\d+)", listing)]


def test_exe_carries_its_own_icon_at_every_size_windows_shows(exe, tmp_path):
    # Explorer, Task Manager and the notices take the first icon group of the file.
    resources = subprocess.run(["wrestool", "-l", str(exe)], capture_output=True, text=True, check=True).stdout
    groups = re.findall(r"--type=14 --name=(\S+)", resources)
    assert groups == ["1"], resources
    ico = tmp_path / "exe.ico"
    subprocess.run(["wrestool", "-x", "--type=14", "--name=1", "-o", str(ico), str(exe)], check=True)
    assert icon_sizes(ico) == [16, 20, 24, 32, 48, 256]


def test_committed_icons_are_what_the_generator_draws():
    # Not a stale or hand-edited copy: the .ico and the hicolor PNGs come from one drawing.
    checked = subprocess.run(["/usr/bin/python3", str(ROOT / "scripts" / "make-app-icon"), "--check"],
                             capture_output=True, text=True, timeout=120)
    assert checked.returncode == 0, checked.stderr


def test_package_holds_exactly_the_stripped_exe_guide_and_licence(exe, tmp_path, wine_env):
    PACKAGE.unlink(missing_ok=True)
    build = subprocess.run(["cmake", "--build", "--preset", "windows", "--target", "package"],
                           cwd=ROOT, capture_output=True, text=True, timeout=1800)
    assert build.returncode == 0, build.stdout[-4000:] + build.stderr[-4000:]
    with zipfile.ZipFile(PACKAGE) as z:
        # The user's guide, not the developers' README: the first file a user opens.
        assert sorted(z.namelist()) == ["LICENSE", "README.txt", "ostrel-tray.exe"]
        # The guide as plain text for Notepad, as scripts/guide-text makes it (tests/e2e/test_guide.py).
        guide = tmp_path / "guide.txt"
        subprocess.run(["/usr/bin/python3", str(ROOT / "scripts" / "guide-text"), str(ROOT / "docs" / "USER-GUIDE.md"),
                        str(guide)], check=True, timeout=60)
        assert z.read("README.txt") == guide.read_bytes()
        assert z.read("LICENSE") == (ROOT / "LICENSE").read_bytes()
        z.extractall(tmp_path)
    packed = tmp_path / "ostrel-tray.exe"
    assert not [s for s in section_names(packed) if s.startswith(".debug")]
    assert imported_dlls(packed) == imported_dlls(exe)
    # The stripped exe still starts.
    run = subprocess.run([WINE, str(packed), "--version"], env=wine_env, capture_output=True, timeout=120)
    assert (run.returncode, run.stdout) == (0, b"ostrel-tray 0.1.0\n")


def test_version_resource_names_the_program_as_the_shell_shows_it(exe, wine_env):
    """The notification-area settings, Task Manager and each toast's header show FileDescription."""
    probe = BUILD / "tests" / "version_probe.exe"
    run = subprocess.run([WINE, str(probe), "Z:" + str(exe).replace("/", "\\")], env=wine_env,
                         capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.decode().splitlines() == [
        "CompanyName=Ostrel", "FileDescription=Ostrel Tray", "FileVersion=0.1.0", "InternalName=ostrel-tray",
        "OriginalFilename=ostrel-tray.exe", "ProductName=ostrel-tray", "ProductVersion=0.1.0",
    ]
