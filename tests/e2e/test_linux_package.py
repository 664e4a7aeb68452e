"""The Linux build's Debian package: what `--target package` gives and what it installs."""

from __future__ import annotations

import configparser
import struct
import subprocess

from conftest import ROOT

ICON_SIDES = (16, 22, 24, 32, 48, 64, 128, 256)
ICONS = {f"./usr/share/icons/hicolor/{n}x{n}/apps/ostrel-tray.png" for n in ICON_SIDES}
FILES = {"./usr/bin/ostrel-tray", "./usr/share/applications/ostrel-tray.desktop",
         "./usr/share/doc/ostrel-tray/README.md", "./usr/share/doc/ostrel-tray/LICENSE",
         "./usr/share/doc/ostrel-tray/USER-GUIDE.md"} | ICONS | \
        {f"./usr/share/doc/ostrel-tray/images/{p.name}" for p in (ROOT / "docs" / "images").iterdir()}


def test_deb_installs_the_program_its_desktop_entry_icons_guide_and_readme(native, tmp_path):
    build = native.exe.parent
    deb = build / "ostrel-tray_0.1.0_amd64.deb"
    deb.unlink(missing_ok=True)
    made = subprocess.run(["cmake", "--build", str(build), "--target", "package"], capture_output=True, text=True,
                          timeout=900)
    assert made.returncode == 0, made.stdout + made.stderr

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
