"""The user's guide and its pictures (docs/USER-GUIDE.md, docs/images/, made by scripts/make-guide-images)."""

from __future__ import annotations

import functools
import importlib.machinery
import importlib.util
import re
import struct
import subprocess

import pytest

from conftest import ROOT

GUIDE = ROOT / "docs" / "USER-GUIDE.md"
IMAGES = ROOT / "docs" / "images"


def test_every_picture_the_guide_shows_is_committed_small_and_used():
    named = set(re.findall(r"!\[[^\]]+\]\(images/([^)]+)\)", GUIDE.read_text(encoding="utf-8")))
    committed = {p.name for p in IMAGES.iterdir()}
    assert named == committed
    for name in committed:
        data = (IMAGES / name).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n", name
        width, height = struct.unpack(">II", data[16:24])
        assert 0 < width <= 640 and 0 < height <= 480 and len(data) < 64 * 1024, name


def test_the_guide_reads_as_plain_text():
    # Shipped as README.txt for Notepad: UTF-8 without a byte order mark, no tabs, no HTML.
    data = GUIDE.read_bytes()
    assert not data.startswith(b"\xef\xbb\xbf")
    text = data.decode("utf-8")
    assert "\t" not in text and "<img" not in text and "<br" not in text
    assert max(len(line) for line in text.splitlines()) <= 100


@functools.cache
def guide_text():
    """scripts/guide-text, which makes the zip's README.txt, as a module."""
    loader = importlib.machinery.SourceFileLoader("guide_text", str(ROOT / "scripts" / "guide-text"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("guide_text", loader))
    loader.exec_module(module)
    return module


def test_the_zips_guide_is_plain_text_for_notepad(tmp_path):
    out = tmp_path / "README.txt"
    run = subprocess.run(["/usr/bin/python3", str(ROOT / "scripts" / "guide-text"), str(GUIDE), str(out)],
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, "")
    data = out.read_bytes()
    assert data.startswith(b"\xef\xbb\xbfOstrel Tray - user's guide\r\n")
    assert b"\n" not in data.replace(b"\r\n", b"")  # CRLF and only CRLF
    text = data.decode("utf-8-sig")
    for mark in ("![", "](", "`", "|---", "Installing on Linux", "images/"):
        assert mark not in text, mark
    assert not re.search(r"\*\*\w", text)  # bold marks (a masked password shows as ***)
    # The contents, the headings and the references agree once Linux's section is gone.
    headings = re.findall(r"^(\d+)\. (.+)\r\n-+\r\n", text, re.MULTILINE)
    listed = text.split("\r\n\r\n\r\n")[0].split("Contents:\r\n\r\n")[1].split("\r\n")
    contents = [tuple(line.split(". ", 1)) for line in listed]
    assert contents == headings and [int(n) for n, _ in headings] == list(range(1, len(headings) + 1))
    assert {int(n) for n in re.findall(r"\bsection (\d+)", text)} <= set(range(1, len(headings) + 1))


GUIDE_CASES = [
    # A section about Linux goes; the others are numbered again, a reference in brackets to it goes too.
    ("Contents:\n\n1. One\n2. On Linux\n3. Three\n\n\n1. One\n------\n\nSee section 3 (section 2).\n\n\n"
     "2. On Linux\n-----------\n\nLinux only.\n\n\n3. Three\n--------\n\nBack to section 1.\n",
     "Contents:\n\n1. One\n2. Three\n\n\n1. One\n------\n\nSee section 2.\n\n\n2. Three\n--------\n\n"
     "Back to section 1.\n"),
    # A table becomes a list, without its column of pictures; a picture alone goes with its blank line.
    ("| Picture | Colour | Meaning |\n|---|---|---|\n| ![g](images/g.png) | green | All **well** |\n\n"
     "![card](images/card.png)\n\nText.\n",
     "- green: All well\n\nText.\n"),
    # Marks go, what stands in code stays, also over a line end; examples stay as written.
    ("Press **OK**, see `***` and [the site](https://example.org), [a file](other.md), `one\ntwo **x**`.\n\n"
     "    `kept` **as is**\n",
     "Press OK, see *** and the site (https://example.org), a file, one\ntwo **x**.\n\n    `kept` **as is**\n"),
]


@pytest.mark.parametrize("markdown, text", GUIDE_CASES)
def test_guide_text_converts(markdown, text):
    assert guide_text().convert(markdown) == text.replace("\n", "\r\n")


@pytest.mark.parametrize("markdown", [
    "1. One\n------\n\nsee section 2 there.\n\n\n2. On Linux\n-----------\n\nLinux.\n",  # a reference it cannot keep
    "A picture ![x](images/x.png) in a line.\n",
    "| no header row |\n| a |\n",
])
def test_guide_text_refuses_what_it_cannot_carry_over(markdown):
    with pytest.raises(guide_text().GuideError):
        guide_text().convert(markdown)
