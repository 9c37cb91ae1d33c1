import csv
import functools
import json
import pathlib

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


@pytest.fixture
def tolerance():
    """tolerance(table, kind, region): the largest relative error allowed for
    rows of that kind in that region (tests/reference/tolerances.json)."""
    tolerances = json.loads((REFERENCE / "tolerances.json").read_text())
    return lambda table, *keys: functools.reduce(lambda d, k: d[k], keys, tolerances[table])["tolerance"]
