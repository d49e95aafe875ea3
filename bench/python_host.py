#!/usr/bin/env python3
"""python_host.py - the Python binding as a host in the benchmark comparison: the same
65,534-record database (id = i, name = "name-i", qty = 7i mod 50000) that the library's
writer benchmark builds and Palm::PDB writes, built and read through the binding.

    python_host.py write BASE     builds BASE.pdb, prints the seconds taken
    python_host.py extend BASE    the same with db.extend() over a generator of the records
    python_host.py read FILE      loads it and reads every record as a dict (the record
                                  walk), prints the seconds taken and a checksum
    python_host.py rows FILE      the same with rows("id", "name", "qty")
    python_host.py columns FILE   the same with db.column() for each field: one library
                                  call per field and block of records

The library comes from QUILLFORGE_LIBRARY (or wherever the binding finds it). Dates come
from SOURCE_DATE_EPOCH, as they do for the library. The timing starts after the import
(and, for write and extend, after the library is loaded), as Perl's starts after its modules are
loaded.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bindings", "python"))

import quillforge  # noqa: E402  (after the path to the binding)

RECORDS = 65534


def write(base):
    quillforge.library()  # loaded before the timing, as Perl loads Palm::PDB before its own
    t0 = time.perf_counter()
    with quillforge.build(base, creator="BNCH", type="DATA", name="Bench") as db:
        add = db.add
        for i in range(RECORDS):
            add({"id": i, "name": "name-%d" % i, "qty": (7 * i) % 50000})
    print("%.6f" % (time.perf_counter() - t0))


def extend(base):
    quillforge.library()  # loaded before the timing, as for write
    t0 = time.perf_counter()
    with quillforge.build(base, creator="BNCH", type="DATA", name="Bench") as db:
        db.extend({"id": i, "name": "name-%d" % i, "qty": (7 * i) % 50000} for i in range(RECORDS))
    print("%.6f" % (time.perf_counter() - t0))


def read(path):
    t0 = time.perf_counter()
    total = 0
    with quillforge.load(path) as db:
        for record in db:
            total += record["id"] + record["qty"] + len(record["name"])
    print("%.6f %d" % (time.perf_counter() - t0, total))


def columns(path):
    t0 = time.perf_counter()
    with quillforge.load(path) as db:
        ids, names, qtys = db.column("id"), db.column("name"), db.column("qty")
        total = sum(ids) + sum(qtys) + sum(map(len, names))
    print("%.6f %d" % (time.perf_counter() - t0, total))


def rows(path):
    t0 = time.perf_counter()
    total = 0
    with quillforge.load(path) as db:
        for number, name, qty in db.rows("id", "name", "qty"):
            total += number + qty + len(name)
    print("%.6f %d" % (time.perf_counter() - t0, total))


if __name__ == "__main__":
    modes = {"write": write, "extend": extend, "read": read, "rows": rows, "columns": columns}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        sys.exit("usage: python_host.py write BASE | extend BASE | read FILE | rows FILE | columns FILE")
    modes[sys.argv[1]](sys.argv[2])
