"""The Linux build's Debian package: what `--target package` gives and what it installs."""

from __future__ import annotations

import configparser
import fcntl
import gzip
import re
import shutil
import struct
import subprocess

import pytest

from conftest import ROOT, _native_binary, _require

ICON_SIDES = (16, 22, 24, 32, 48, 64, 128, 256)
ICONS = {f"./usr/share/icons/hicolor/{n}x{n}/apps/ostrel-tray.png" for n in ICON_SIDES}
MAN_PAGE = "./usr/share/man/man1/ostrel-tray.1.gz"
FILES = {"./usr/bin/ostrel-tray", "./usr/share/applications/ostrel-tray.desktop",
         "./usr/share/doc/ostrel-tray/README.md", "./usr/share/doc/ostrel-tray/USER-GUIDE.md",
         "./usr/share/doc/ostrel-tray/copyright", "./usr/share/doc/ostrel-tray/changelog.gz",
         "./usr/share/lintian/overrides/ostrel-tray", MAN_PAGE} | ICONS | \
        {f"./usr/share/doc/ostrel-tray/images/{p.name}" for p in (ROOT / "docs" / "images").iterdir()}


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    """The package made anew, a copy of this module's own: parallel workers
    make it one at a time, under a lock in the build folder."""
    build = _native_binary().parent
    if not (build / "CMakeCache.txt").exists():
        if _require():
            pytest.fail(f"{build} not configured")
        pytest.skip(f"{build} not configured")
    made = build / "ostrel-tray_0.1.0_amd64.deb"
    with open(build / "package.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        made.unlink(missing_ok=True)
        ran = subprocess.run(["cmake", "--build", str(build), "--target", "package"], capture_output=True, text=True,
                             timeout=900)
        assert ran.returncode == 0, ran.stdout + ran.stderr
        deb = tmp_path_factory.mktemp("deb") / made.name
        shutil.copy(made, deb)
    return deb


def test_deb_installs_the_program_its_desktop_entry_icons_guide_and_readme(native, deb, tmp_path):

    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True).stdout
    entries = [line.split()[-1] for line in listing.splitlines()]
    assert {e for e in entries if not e.endswith("/")} == FILES
    fields = {f: subprocess.run(["dpkg-deb", "-f", str(deb), f], capture_output=True, text=True,
                                check=True).stdout.strip() for f in ("Package", "Version", "Architecture", "Depends")}
    assert (fields["Package"], fields["Version"], fields["Architecture"]) == ("ostrel-tray", "0.1.0", "amd64")
    # libssl3: loaded by the program itself at the first TLS connection, unseen by shlibdeps.
    for library in ("libsystemd0", "ca-certificates", "libssl3"):
        assert library in fields["Depends"]
    assert "libcurl" not in fields["Depends"]  # linked in
    assert "libidn2" not in fields["Depends"]  # host names are mapped by the program itself

    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    program = root / "usr" / "bin" / "ostrel-tray"
    ran = subprocess.run([str(program), "--version"], capture_output=True, text=True, env=native.env, timeout=60)
    assert (ran.returncode, ran.stdout) == (0, "ostrel-tray 0.1.0\n")
    sections = subprocess.run(["readelf", "-S", str(program)], capture_output=True, text=True, check=True).stdout
    assert ".debug_info" not in sections  # stripped
    assert (root / "usr/share/doc/ostrel-tray/README.md").read_bytes() == (ROOT / "README.md").read_bytes()
    assert (root / "usr/share/doc/ostrel-tray/USER-GUIDE.md").read_bytes() == \
        (ROOT / "docs/USER-GUIDE.md").read_bytes()
    for n in ICON_SIDES:
        png = (root / f"usr/share/icons/hicolor/{n}x{n}/apps/ostrel-tray.png").read_bytes()
        assert png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (n, n), n

    # The desktop's own checker, as the menus and software centres read the entry.
    validated = subprocess.run(["desktop-file-validate", str(root / "usr/share/applications/ostrel-tray.desktop")],
                               capture_output=True, text=True)
    assert (validated.returncode, validated.stdout + validated.stderr) == (0, "")

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(root / "usr/share/applications/ostrel-tray.desktop")
    desktop = entry["Desktop Entry"]
    # A first run asks for the router's address: the entry opens a terminal for the wizard.
    assert (desktop["Type"], desktop["Exec"], desktop["Terminal"]) == ("Application", "ostrel-tray", "true")
    assert desktop["Name"] == "Ostrel Tray"
    assert desktop["Icon"] == "ostrel-tray"  # the hicolor name above, not a path


def test_lintian_finds_no_error_or_warning(deb):
    if shutil.which("lintian") is None:
        if _require():
            pytest.fail("lintian missing (scripts/install-deps test installs it)")
        pytest.skip("lintian missing")
    checked = subprocess.run(["lintian", "--pedantic", str(deb)], capture_output=True, text=True, timeout=600)
    # Information (I:), pedantic (P:) and overridden (O:) tags pass; the
    # overrides give their reasons.
    assert [line for line in checked.stdout.splitlines() if line[:2] in ("E:", "W:")] == []
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_manual_page_is_the_programs_own_help(native, deb, tmp_path):
    subprocess.run(["dpkg-deb", "-x", str(deb), str(tmp_path / "root")], check=True)
    page = gzip.decompress((tmp_path / "root" / MAN_PAGE).read_bytes()).decode()
    # The page's words without roff's requests and font changes.
    words = " ".join(" ".join(re.sub(r"\\f[BIRP]|\\[,/]", "", line).replace("\\-", "-").split())
                     for line in page.splitlines() if not line.startswith((".", "'")))
    assert ".TH OSTREL-TRAY \"1\"" in page
    helped = native.run(["--help"])
    assert helped.code == 0
    for line in helped.out.splitlines():
        if line.strip().startswith("-"):  # an option and what it does
            assert " ".join(line.split()) in words, line
