"""What every flat-interface family module shares: the table reader and its error.

Imported by tools/gen_capi.py and by the modules of table-driven families
(tools/capi_<family>.py), which register their reader and outputs in
gen_capi.SPECIAL_FAMILIES.
"""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class DataError(Exception):
    pass


def read_table(path, columns):
    """The rows of a table-driven family: tab-separated cells, a fixed number of them."""
    rows = []
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = [c.strip() for c in line.split("\t")]
            if len(cells) != columns:
                raise DataError("%s:%d: %d columns, %d expected" % (path, number, len(cells), columns))
            rows.append((number, cells))
    if not rows:
        raise DataError("%s: no rows" % path)
    return rows
