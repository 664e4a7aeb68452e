"""The user's guide and its pictures (docs/USER-GUIDE.md, docs/images/, made by scripts/make-guide-images)."""

from __future__ import annotations

import re
import struct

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
