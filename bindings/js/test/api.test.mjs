// api.test.mjs - the package's build and load, its errors, pictures from pixels and the
// probe, through the built module.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { firstDifference, loadPackage, noPackage, scratch } from "./support.mjs";

const qfPackage = await loadPackage();
const skip = !qfPackage && noPackage;
const options = { creator: "ABCD", type: "DATA", name: "Clients", date: 1700000000 };

// A 24-bit bottom-up Windows bitmap of RGBA pixels (alpha dropped).
function bmp24({ width, height, data }) {
  const rowSize = Math.ceil((width * 3) / 4) * 4;
  const out = new Uint8Array(54 + rowSize * height);
  const v = new DataView(out.buffer);
  out[0] = 0x42; out[1] = 0x4d;
  v.setUint32(2, out.length, true); v.setUint32(10, 54, true); v.setUint32(14, 40, true);
  v.setInt32(18, width, true); v.setInt32(22, height, true); v.setUint16(26, 1, true); v.setUint16(28, 24, true);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const o = 54 + (height - 1 - y) * rowSize + x * 3, p = (y * width + x) * 4;
      out[o] = data[p + 2]; out[o + 1] = data[p + 1]; out[o + 2] = data[p];
    }
  return out;
}

// 45 x 19 RGBA: black, dark red (not pure black) and white in a pattern.
function pattern() {
  const width = 45, height = 19, data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const v = (x * x + 3 * y * y + x * y) % 7, p = (y * width + x) * 4;
      if (v < 3) data.set([0, 0, 0, 255], p);
      else if (v === 3) data.set([5, 0, 0, 255], p);
    }
  return { width, height, data };
}

// Opaque black and white pixels in no pattern that compresses.
function noise(width, height) {
  const data = new Uint8ClampedArray(width * height * 4);
  let seed = 12345;
  for (let i = 0; i < width * height; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const v = seed & 0x10000 ? 0 : 255;
    data.set([v, v, v, 255], i * 4);
  }
  return { width, height, data };
}

test("a build read back: header, fields, records, entries, pictures", { skip }, async () => {
  const qf = await qfPackage.init();
  const picture = pattern();
  const built = qf.build({ ...options, source: true, fields: [["number", "number"], ["name", "text"], ["photo", "bitmap"]],
                           pictures: { rule: "black", maxWidth: 0, maxHeight: 0, fit: "box" } },
                         [{ name: "Ada", number: 1, photo: picture }, { number: 2, name: "Alan" }]);
  assert.match(built.c, /\r\n/);
  const db = qf.load(built.pdb);
  try {
    assert.deepEqual([db.name, db.type, db.creator, db.recordCount], ["Clients", "DATA", "ABCD", 2]);
    // SOURCE_DATE_EPOCH's meaning: 1700000000 seconds after 1970 in Palm OS seconds.
    assert.equal(db.created, 1700000000 + 2082844800);
    assert.equal(db.modified, 1700000000 + 2082844800);
    assert.deepEqual(db.fields, [{ id: 0, name: "number", kind: "number" }, { id: 1, name: "name", kind: "text" },
                                 { id: 2, name: "photo", kind: "bitmap" }]);
    assert.deepEqual(db.records[1], { number: 2, name: "Alan" });
    const photo = db.records[0].photo;
    assert.deepEqual([photo.width, photo.height, photo.rowBytes % 2], [45, 19, 0]);
    // Pure black only: the dark red pixel at (3, 0)? v = 9 % 7 = 2 is black; (1, 1): v = 5 white.
    const black = (x, y) => (photo.rows[y * photo.rowBytes + (x >> 3)] & (0x80 >> (x & 7))) !== 0;
    for (let y = 0; y < 19; ++y)
      for (let x = 0; x < 45; ++x) assert.equal(black(x, y), (x * x + 3 * y * y + x * y) % 7 < 3, `pixel ${x}, ${y}`);
    const rgba = qfPackage.pictureToRGBA(photo);
    assert.deepEqual(Array.from(rgba.data.subarray(0, 4)), [0, 0, 0, 255]);
    assert.deepEqual(db.entries(2).map((e) => [e.field.name, e.value]), [["number", 2], ["name", "Alan"]]);
  } finally {
    db.close();
  }
});

test("pixels and the same picture as a BMP file store the same bytes", { skip }, async () => {
  const qf = await qfPackage.init();
  const picture = pattern();
  const pictures = { rule: "black", maxWidth: 0, maxHeight: 0, fit: "box" };
  const fromPixels = qf.build({ ...options, pictures }, [{ n: 1, photo: picture }]).pdb;
  const fromBmp = qf.build({ ...options, pictures }, [{ n: 1, photo: { bmp: bmp24(picture) } }]).pdb;
  const fromFile = qf.build({ ...options, pictures }, [{ n: 1, photo: bmp24(picture) }]).pdb;
  assert.equal(firstDifference(fromPixels, fromBmp), null);
  assert.equal(firstDifference(fromFile, fromBmp), null);
});

test("pictures by default: dithered, fitted into 160 x 160", { skip }, async () => {
  const qf = await qfPackage.init();
  const width = 400, height = 200, data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; ++i) data.set([128, 128, 128, 255], i * 4); // mid grey
  const db = qf.load(qf.build(options, [{ n: 1, photo: { width, height, data } }]).pdb);
  try {
    const { width: w, height: h, rows, rowBytes } = db.records[0].photo;
    assert.ok(w <= 160 && h <= 160 && (w === 160 || h === 160), `${w} x ${h}`);
    let black = 0;
    for (let y = 0; y < h; ++y) for (let x = 0; x < w; ++x) black += (rows[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
    // Dithered grey: about half the pixels black (pure black alone would give none).
    assert.ok(black > w * h * 0.3 && black < w * h * 0.7, `${black} of ${w * h} black`);
  } finally {
    db.close();
  }
});

test("errors carry the code, its meaning and the library's text", { skip }, async (t) => {
  const qf = await qfPackage.init();
  const Q = qfPackage;
  // what is built, the class, the code
  const cases = [
    ["a creator of 5 letters", () => qf.build({ ...options, creator: "ABCDE" }, [{ n: 1 }]), Q.ArgumentError, 2],
    ["a text where the field is numeric", () => qf.build(options, [{ n: 1 }, { n: "one" }]), Q.FieldError, 9],
    ["a number where the field is text", () => qf.build(options, [{ n: "x" }, { n: 2 }]), Q.FieldError, 7],
    ["a negative number", () => qf.build(options, [{ n: -1 }]), Q.FieldError, 8],
    ["a fraction", () => qf.build(options, [{ n: 1.5 }]), Q.FieldError, null],
    ["a record without the first field", () => qf.build(options, [{ n: 1, s: "a" }, { s: "b" }]), Q.FieldError, 10],
    ["a text over the record's room", () => qf.build(options, [{ n: 1, s: "x".repeat(6000) }]), Q.FieldError, 10],
    ["a picture that does not fit the box", () => qf.build({ ...options, pictures: { maxWidth: 0, maxHeight: 0, fit: "box" } },
      [{ n: 1, p: noise(600, 600) }]), Q.PictureFitError, 41],
    ["a picture file that is none", () => qf.build(options, [{ n: 1, p: new Uint8Array([1, 2, 3]) }]), Q.BitmapError, 26],
    ["pixels short of their size", () => qf.build(options, [{ n: 1, p: { width: 4, height: 4, data: new Uint8Array(3) } }]),
      Q.ArgumentError, null],
    ["a file that is no database", () => qf.load(new TextEncoder().encode("name,city\nAda,London\n")), Q.FileError, 1],
    ["a kind not listed", () => qf.build({ ...options, fields: [["n", "date"]] }, []), Q.ArgumentError, null],
  ];
  for (const [what, run, Kind, code] of cases) {
    await t.test(what, () => {
      assert.throws(run, (e) => {
        assert.ok(e instanceof Kind, `${e.constructor.name}: ${e.message}`);
        assert.ok(e instanceof Q.QuillforgeError);
        assert.equal(e.code, code);
        if (code !== null) {
          assert.equal(e.meaning, qf.resultText(code));
          assert.ok(e.meaning.length > 0 && e.text.length > 0, e.message);
        }
        return true;
      });
    });
  }
  await t.test("the library holds one database: a second is refused, the first stays usable", () => {
    const db = qf.load(qf.build(options, [{ n: 7 }]).pdb);
    try {
      assert.throws(() => qf.build(options, [{ n: 1 }]), Q.DatabaseBusyError);
      assert.equal(db.entries(1)[0].value, 7);
    } finally {
      db.close();
    }
    assert.throws(() => db.entries(1), Q.ModeError);
    assert.equal(qf.build(options, [{ n: 1 }]).pdb.length > 0, true);
  });
  await t.test("a failed build leaves the instance ready for the next", () => {
    assert.throws(() => qf.build(options, [{ n: 1 }, { n: "x" }]));
    assert.equal(qf.load(qf.build(options, [{ n: 3 }]).pdb).records[0].n, 3);
  });
});

test("check lists every problem and writes nothing", { skip }, async () => {
  const qf = await qfPackage.init();
  const problems = qf.check(options, [{ n: 1, s: "a" }, { n: "two", s: "Łódź" }, { n: 3, s: 4 }, { s: "no n" }]);
  assert.deepEqual(problems.map((p) => [p.record, p.field, p.code]),
                   [[2, "n", 9], [2, "s", 38], [3, "s", 7], [4, null, 10]]);
  // A record without the field that begins every record is one problem, naming that field.
  assert.match(problems[3].reason, /^the record has no field "n", the field with ID 0/);
  assert.deepEqual(qf.check(options, [{ n: 1, s: "a" }]), []);
});

test("Node paths: build writes the files the library names beside the output, load reads them", { skip }, async (t) => {
  const folder = scratch(t);
  const qf = await qfPackage.init();
  const built = await qf.build({ ...options, source: true, output: join(folder, "clients.data") }, [{ n: 1 }]);
  assert.equal(built.path, join(folder, "clients.pdb"));
  assert.equal(built.sourcePath, join(folder, "clients.c"));
  assert.equal(firstDifference(new Uint8Array(readFileSync(built.path)), built.pdb), null);
  assert.ok(existsSync(join(folder, "clients.c")));
  const db = await qf.load(built.path);
  assert.equal(db.records[0].n, 1);
  db.close();
  await assert.rejects(qf.load(join(folder, "missing.pdb")), qfPackage.FileError);
});

test("the probe says what a file is, from bytes or a path", { skip }, async (t) => {
  const folder = scratch(t);
  const qf = await qfPackage.init();
  const pdb = qf.build(options, [{ n: 1 }]).pdb;
  // bytes, the kind
  const cases = [
    [pdb, "quillforge"],
    [new Uint8Array(0), "empty"],
    [new TextEncoder().encode("n,name\n1,Ada\n"), "not-palm"],
    [pdb.subarray(0, 90), "damaged"],
  ];
  for (const [bytes, kind] of cases) {
    const probed = qf.probe(bytes);
    assert.equal(probed.kind, kind, probed.text);
    assert.ok(probed.text.length > 0);
  }
  writeFileSync(join(folder, "table.csv"), "n,name\n1,Ada\n");
  assert.equal((await qf.probe(join(folder, "table.csv"))).kind, "not-palm");
});

test("HotSync has no Palm Desktop in the module", { skip }, async () => {
  const qf = await qfPackage.init();
  assert.throws(() => qf.users(), (e) => e instanceof qfPackage.HotSyncError && e.code === 28);
});
