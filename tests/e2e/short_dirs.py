"""Folders for sockets, short enough whatever TMPDIR is.

A Unix socket's path holds at most 107 bytes, so a session bus, a runtime
folder's sockets (dconf, gpg-agent, the program's own) and systemd's socket
units cannot live under a long TMPDIR. These folders go in TMPDIR while its
path is short, else in /tmp, and are removed with all they hold.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import tempfile

# Room left for the names inside: runtime/gnupg/S.gpg-agent.browser and the like.
LONGEST_BASE = 40


def short_base() -> str:
    base = tempfile.gettempdir()
    return base if len(base) <= LONGEST_BASE else "/tmp"


def make(prefix: str = "ostrel-") -> pathlib.Path:
    """A new folder of the caller's own (mode 0700), to be given to `remove`."""
    return pathlib.Path(tempfile.mkdtemp(prefix=prefix, dir=short_base()))


def remove(folder: pathlib.Path | None) -> None:
    if folder is not None and os.path.isdir(folder):
        shutil.rmtree(folder, ignore_errors=True)
