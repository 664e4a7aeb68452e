"""The committed tables are what their generators make of the pinned sources
today: a generator or source changed without the table made again fails here."""

from __future__ import annotations

import shutil
import subprocess

import pytest

from conftest import ROOT, _require

TABLES = [
    # generator, the table it writes
    ("gen-legacy-indexes.mjs", "src/core/legacy_indexes.cpp"),
    ("gen-idna-tables.mjs", "src/core/idna_tables.cpp"),
]


@pytest.mark.parametrize("generator, table", TABLES, ids=[t for _, t in TABLES])
def test_the_committed_table_is_what_its_generator_makes(generator, table, tmp_path):
    node = shutil.which("node")
    if node is None:
        if _require():
            pytest.fail("node is missing (scripts/install-deps installs nodejs)")
        pytest.skip("node is missing")
    made = tmp_path / "table.cpp"
    ran = subprocess.run([node, str(ROOT / "scripts" / generator), str(made)], capture_output=True, text=True,
                         timeout=120)
    assert ran.returncode == 0, ran.stderr
    assert made.read_bytes() == (ROOT / table).read_bytes(), f"run: node scripts/{generator}"
