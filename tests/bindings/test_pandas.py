"""DataFrames: from_pandas builds a DataFrame into a database and to_pandas reads it back
the same (numbers Int64 with NA, texts str, pictures Bitmap). Skipped where pandas is not
installed (Debian's python3-pandas serves /usr/bin/python3)."""

import os
import shutil
import tempfile
import unittest

import quillforge
from qf_fixtures import bmp1  # tests/support

try:
    import pandas
except ImportError as e:
    pandas = None
    MISSING = str(e)


@unittest.skipIf(pandas is None, "pandas is not installed for this interpreter")
class PandasTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qf-pandas-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_from_pandas_to_pandas_round_trip(self):
        frame = pandas.DataFrame({
            "id": pandas.array([1, 2, 3, 4], dtype="Int64"),
            "qty": pandas.array([10, None, 0, 2 ** 31 - 1], dtype="Int64"),
            "name": pandas.Series(["Ada", None, "Łukasz", ""], dtype="object"),
        })
        path = quillforge.from_pandas(frame, os.path.join(self.dir, "f"), creator="ABCD", type="DATA", name="F",
                                      errors="transliterate")
        self.assertEqual(path, os.path.join(self.dir, "f.pdb"))
        with quillforge.load(path) as db:
            back = db.to_pandas()
            self.assertEqual(db[2], {"id": 2})
        expected = frame.copy()
        expected["name"] = pandas.Series(["Ada", None, "Lukasz", ""], dtype="object")
        pandas.testing.assert_frame_equal(back, expected)
        self.assertEqual(str(back["qty"].dtype), "Int64")

    def test_kinds_from_dtypes_and_pictures(self):
        picture = os.path.join(self.dir, "dot.bmp")
        with open(picture, "wb") as f:
            f.write(bmp1(3, 2, {(0, 0)}))
        frame = pandas.DataFrame({"n": [1, 2], "whole": [1.0, float("nan")],
                                  "photo": [quillforge.Bitmap(picture), None]})
        path = quillforge.from_pandas(frame, os.path.join(self.dir, "p.pdb"), creator="ABCD", type="DATA", name="P")
        with quillforge.load(path) as db:
            self.assertEqual([(f.name, f.kind) for f in db.fields], [("n", "number"), ("whole", "number"),
                                                                   ("photo", "bitmap")])
            back = db.to_pandas()
        self.assertEqual(back["whole"].tolist(), [1, pandas.NA])
        photo = back["photo"][0]
        self.assertEqual((photo.width, photo.height, photo.black(0, 0), photo.black(1, 0)), (3, 2, True, False))
        self.assertIsNone(back["photo"][1])

    def test_columns_the_binding_refuses(self):
        for frame, words in [(pandas.DataFrame({"n": [1.5]}), "fractions"),
                             (pandas.DataFrame({"n": [True]}), "booleans"),
                             (pandas.DataFrame({"n": [1], "m": [object()]}), "object"),
                             (pandas.DataFrame({0: [1]}), "must be str")]:
            with self.subTest(words):
                with self.assertRaises(TypeError) as caught:
                    quillforge.from_pandas(frame, os.path.join(self.dir, "r.pdb"), creator="ABCD", type="DATA",
                                           name="R")
                self.assertIn(words, str(caught.exception))
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
