"""Threads sharing the binding: eight threads reading one loaded database at once (dicts,
rows, columns, single records, stored entries) all get the whole and right answer; the
binding's one lock serialises the library's calls, which ctypes makes without the GIL.
Run under the sanitizer build too (see CMakeLists.txt)."""

import os
import shutil
import sys
import tempfile
import threading
import unittest

import quillforge
from qf_fixtures import bmp1  # tests/support

THREADS = 8
RECORDS = 3000
class ThreadTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qf-threads-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_all(self, threads):
        """Starts the threads, waits for each, and fails when one did not finish."""
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=300)
        self.assertFalse(any(thread.is_alive() for thread in threads), "a thread did not finish")

    def test_eight_threads_read_one_database(self):
        picture = os.path.join(self.dir, "dot.bmp")
        with open(picture, "wb") as f:
            f.write(bmp1(9, 3, {(0, 0), (8, 2)}))
        records = [{"id": i, "name": "name-%d" % i, "qty": 7 * i % 500} for i in range(RECORDS)]
        records[5]["photo"] = quillforge.Bitmap(picture)
        path = os.path.join(self.dir, "t.pdb")
        with quillforge.build(path, creator="ABCD", type="DATA", name="Threads") as db:
            for record in records:
                db.add(record)
        failures = []
        start = threading.Barrier(THREADS)

        def reader(which):
            try:
                start.wait()
                for _ in range(3):
                    got = list(db)
                    if [r["id"] for r in got] != list(range(RECORDS)) or got[7] != records[7]:
                        failures.append("thread %d: the dicts differ" % which)
                    if db.column("name") != [r["name"] for r in records]:
                        failures.append("thread %d: the column differs" % which)
                    if list(db.rows("qty", "id"))[-1] != (records[-1]["qty"], RECORDS - 1):
                        failures.append("thread %d: the rows differ" % which)
                    photo = db[6]["photo"]
                    if (photo.width, photo.height, photo.black(8, 2), photo.black(1, 1)) != (9, 3, True, False):
                        failures.append("thread %d: the picture differs" % which)
                    number = 10 + which * 2  # records without a picture, one per thread
                    if [v for _, v in db.entries(number + 1)] != list(records[number].values()):
                        failures.append("thread %d: the entries differ" % which)
                    try:
                        quillforge.build(os.path.join(self.dir, "x.pdb"), creator="ABCD", type="DATA", name="X")
                        failures.append("thread %d: a second database opened" % which)
                    except quillforge.DatabaseBusyError:
                        pass
            except Exception as e:  # noqa: BLE001 - every failure of a thread is reported
                failures.append("thread %d: %r" % (which, e))

        with quillforge.load(path) as db:
            self.run_all([threading.Thread(target=reader, args=(n,)) for n in range(THREADS)])
        self.assertEqual(failures, [])
        self.assertEqual(sorted(os.listdir(self.dir)), ["dot.bmp", "t.pdb"])

    def test_eight_threads_add_to_one_build(self):
        # Each record's fields must reach the library together, on add()'s fast path
        # (plain ints and strs) and on the general one (here every seventh record: a
        # number above a Word, a str subclass, a refused value) alike.
        class Label(str):
            pass

        def record(which, k):
            number = which * 1000 + k
            if k % 7 == 3:
                return {"id": number, "name": Label("t%d-%d" % (which, k)), "qty": 70000 + k}
            return {"id": number, "name": "t%d-%d" % (which, k), "qty": k}

        failures = []
        start = threading.Barrier(THREADS)
        path = os.path.join(self.dir, "b.pdb")
        self.addCleanup(sys.setswitchinterval, sys.getswitchinterval())
        sys.setswitchinterval(1e-6)  # threads take turns every few records, often within one

        def builder(which):
            try:
                start.wait()
                for k in range(400):
                    db.add(record(which, k))
                    if k % 50 == 0:
                        try:
                            db.add({"id": which * 1000 + k, "name": "x\0y", "qty": 1})
                            failures.append("thread %d: a text with NUL was taken" % which)
                        except quillforge.ArgumentError:
                            pass
            except Exception as e:  # noqa: BLE001 - every failure of a thread is reported
                failures.append("thread %d: %r" % (which, e))

        with quillforge.build(path, creator="ABCD", type="DATA", name="Threads") as db:
            db.add({"id": 9999, "name": "first", "qty": 0})
            self.run_all([threading.Thread(target=builder, args=(n,)) for n in range(THREADS)])
        self.assertEqual(failures, [])
        with quillforge.load(path) as db:
            got = list(db)[1:]
        self.assertEqual(len(got), THREADS * 400)
        for which in range(THREADS):
            mine = [r for r in got if r["id"] // 1000 == which]
            self.assertEqual(mine, [record(which, k) for k in range(400)])

    def test_extend_and_add_from_threads_at_once(self):
        # extend() reads its records without the lock and takes it a block at a time,
        # add() a record at a time: every record must still arrive whole, each thread's
        # in its own order.
        failures = []
        start = threading.Barrier(4)
        path = os.path.join(self.dir, "e.pdb")
        self.addCleanup(sys.setswitchinterval, sys.getswitchinterval())
        sys.setswitchinterval(1e-6)

        def record(which, k):
            return {"id": which * 100000 + k, "name": "t%d-%d" % (which, k), "qty": k % 3000}

        def extender(which):
            try:
                start.wait()
                db.extend(record(which, k) for k in range(9000))
            except Exception as e:  # noqa: BLE001 - every failure of a thread is reported
                failures.append("thread %d: %r" % (which, e))

        def adder(which):
            try:
                start.wait()
                for k in range(3000):
                    db.add(record(which, k))
            except Exception as e:  # noqa: BLE001 - every failure of a thread is reported
                failures.append("thread %d: %r" % (which, e))

        with quillforge.build(path, creator="ABCD", type="DATA", name="Threads") as db:
            db.add({"id": 0, "name": "first", "qty": 0})
            db.add({"id": 0, "name": "first", "qty": 0})  # the names are known: the batch takes the rest
            self.run_all([threading.Thread(target=extender if n < 2 else adder, args=(n + 1,)) for n in range(4)])
        self.assertEqual(failures, [])
        with quillforge.load(path) as db:
            got = list(db)[2:]
        self.assertEqual(len(got), 2 * 9000 + 2 * 3000)
        for which in range(1, 5):
            mine = [r for r in got if r["id"] // 100000 == which]
            self.assertEqual(mine, [record(which, k) for k in range(9000 if which < 3 else 3000)])


if __name__ == "__main__":
    unittest.main()
