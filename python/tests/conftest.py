"""Helpers of the package's tests: the command line run on the same study, and its files read
back field by field."""

import csv
import io
import json
import os
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("ICSADDLE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BINARY = Path(os.environ.get("ICSADDLE_BINARY", SOURCE_DIR / "build" / "icsaddle"))
EXAMPLE = SOURCE_DIR / "examples" / "study.csv"


class CommandLine:
    """One run of `icsaddle FILE --csv --json --curve` with extra options."""

    def __init__(self, table, options, folder):
        self.csv_path = folder / "methods.csv"
        self.json_path = folder / "run.json"
        self.curve_path = folder / "curves.csv"
        done = subprocess.run(
            [str(BINARY), str(table), "--csv", str(self.csv_path), "--json",
             str(self.json_path), "--curve", str(self.curve_path), *options],
            capture_output=True, text=True, check=False)
        assert done.returncode == 0, done.stderr
        self.document = json.loads(self.json_path.read_text())
        self.methods = rows_of(self.csv_path.read_text())
        self.curves = rows_of(self.curve_path.read_text())


def rows_of(text):
    """A CSV text as its header and its rows of fields."""
    rows = list(csv.reader(io.StringIO(text)))
    return rows[0], rows[1:]


@pytest.fixture
def command_line(tmp_path):
    if not BINARY.exists():
        pytest.fail(f"the command line {BINARY} is not built (scripts/python-package.sh builds it)")
    count = iter(range(1000))

    def run(table, *options):
        folder = tmp_path / f"run{next(count)}"
        folder.mkdir()
        return CommandLine(table, list(options), folder)

    return run
