import csv
import os
import pathlib
import threading

import pytest

REFERENCE = pathlib.Path(__file__).resolve().parent / "reference"


def read_table(name):
    """Rows of a committed reference table, numbers as floats."""
    with open(REFERENCE / name, newline="") as f:
        rows = list(csv.DictReader(f))
    for row in rows:
        for key, value in row.items():
            try:
                row[key] = float(value)
            except ValueError:
                pass
    return rows


@pytest.fixture
def reference():
    return read_table


class Tolerances:
    """tolerance(table, kind): the largest relative error allowed for that
    kind of row of a reference table (tests/reference/tolerances.csv, about
    three times the error measured, which is noted beside it).
    tolerance.check(table, kind, error, where) asserts an error within it
    and, when CAUSTIX_ACCURACY_OUT names a file, appends the error to it
    (make bench's accuracy table)."""

    lock = threading.Lock()

    def __init__(self):
        self.allowed = {(row["table"], row["kind"]): row["tolerance"] for row in read_table("tolerances.csv")}

    def __call__(self, table, kind):
        return self.allowed[(table, kind)]

    def check(self, table, kind, error, where=""):
        record = os.environ.get("CAUSTIX_ACCURACY_OUT")
        if record:
            with self.lock, open(record, "a") as f:
                f.write(f"{table},{kind},{error:.3g}\n")
        assert error <= self(table, kind), f"{table}, {kind}: {error:.3g} at {where}"


@pytest.fixture
def tolerance():
    return Tolerances()
