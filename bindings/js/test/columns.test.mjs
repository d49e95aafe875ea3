// columns.test.mjs - build() through runs of records (PDBaddColumns) and load() through
// whole columns (PDBgetNumColumn, PDBgetStrColumn) answer exactly what one record at a
// time answers: the same bytes, replaced count, errors and check problems; the same
// records, key order, entries and errors of odd and damaged files.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { loadPackage, noPackage, sourceRoot } from "./support.mjs";

const qfPackage = await loadPackage();
const skip = !qfPackage && noPackage;
const options = { creator: "ABCD", type: "DATA", name: "Columns", date: 1700000000 };
const fixtures = join(sourceRoot, "tests/fixtures");

// Two instances: `fast` as the package runs, with the column exports it calls counted;
// `slow` adding and reading every record on its own.
async function instances() {
  const fast = await qfPackage.init();
  const slow = await qfPackage.init();
  slow.library.columns = false;
  const calls = { PDBaddColumns: 0, PDBgetNumColumn: 0, PDBgetStrColumn: 0, PDBgetEntryNumField: 0,
                  PDBgetEntryStrField: 0 };
  const m = fast.library.m;
  for (const name of Object.keys(calls)) {
    // The module's first call of an export replaces its property by the export itself:
    // one call with no database open (refused) first, then the counting wrapper.
    m[`_${name}`](0, 0, 0, 0, 0, 0, 0);
    const real = m[`_${name}`];
    m[`_${name}`] = (...args) => {
      ++calls[name];
      return real(...args);
    };
  }
  const counted = (run) => {
    for (const name of Object.keys(calls)) calls[name] = 0;
    const answer = run();
    return { answer, calls: { ...calls } };
  };
  return { fast, slow, counted };
}

function errorOf(e) {
  if (!(e instanceof qfPackage.QuillforgeError)) throw e;
  return { error: e.constructor.name, message: e.message, code: e.code, meaning: e.meaning, text: e.text,
           export: e.export, detail: e.detail, reason: e.reason ?? null };
}

function built(qf, o, records) {
  try {
    const r = qf.build(o, records);
    return { pdb: r.pdb, c: r.c, replaced: r.replaced };
  } catch (e) {
    return errorOf(e);
  }
}

// Everything a load shows: header, fields, each record's keys and values in order and
// each record's entries.
function loaded(qf, bytes) {
  let db;
  try {
    db = qf.load(bytes);
  } catch (e) {
    return errorOf(e);
  }
  try {
    const { name, type, creator, attributes, version, created, modified, backedUp, modificationNumber, fields,
            recordCount } = db;
    const entries = [];
    for (let n = 1; n <= recordCount; ++n) entries.push(db.entries(n));
    return { header: [name, type, creator, attributes, version, created, modified, backedUp, modificationNumber],
             fields, records: db.records.map((r) => Object.entries(r)), entries };
  } finally {
    db.close();
  }
}

const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));
const plain = (i) => ({ id: i, name: `name-${i}`, qty: (7 * i) % 50000 });
function* reused(n) {
  // One object, changed between records, as an iterable may hand them out.
  const record = { id: 0, name: "", qty: 0 };
  for (let i = 0; i < n; ++i) {
    record.id = i;
    record.name = `name-${i}`;
    record.qty = i * 3;
    yield record;
  }
}
function* failing(n, refusedAt) {
  for (let i = 0; i < n; ++i) yield i === refusedAt ? { id: -1, name: "x", qty: 1 } : plain(i);
  throw new RangeError("the source of records failed");
}
const pixels = { width: 8, height: 2, data: new Uint8Array(64).fill(0) };

// What is built, its options, its records (made afresh each time) and what the build
// answers (checked on both paths; read(pdb) gives the records loaded back). Every one has
// runs for PDBaddColumns.
const BUILDS = [
  ["runs across many batches", {}, () => range(9000, plain),
   (r) => assert.ok(r.pdb.length > 9000 * 20)],
  ["a run broken by a new field, then by a field left out", {},
   () => range(300, (i) => (i === 100 ? { ...plain(i), extra: "x" } : i > 200 && i % 2 ? { id: i, qty: i } : plain(i))),
   (r, read) => assert.deepStrictEqual(read(r.pdb).slice(100, 102).concat(read(r.pdb)[201]),
                                       [{ ...plain(100), extra: "x" }, plain(101), { id: 201, qty: 201 }])],
  ["a picture in the middle of a run", {},
   () => range(300, (i) => (i === 150 ? { ...plain(i), photo: pixels } : plain(i))),
   (r, read) => assert.equal(read(r.pdb)[150].photo.width, 8)],
  ["another key order, and the first field not first", {},
   () => range(300, (i) => (i % 3 === 1 ? { id: i, qty: i, name: `n${i}` } : i % 3 === 2 ? { name: `n${i}`, id: i }
     : plain(i))),
   (r, read) => assert.deepStrictEqual(read(r.pdb).slice(0, 3).map((x) => Object.keys(x)),
                                       [["id", "name", "qty"], ["id", "qty", "name"], ["id", "name"]])],
  ["names spelled two ways, integer-like names in a Map", {},
   () => range(300, (i) => new Map([["id", i], [i % 2 ? "Name" : "NAME", `v${i}`], ["7", i], ["3", `t${i}`]])),
   (r, read) => assert.deepStrictEqual(read(r.pdb)[1], { id: 1, name: "v1", 7: 1, 3: "t1" })],
  ["UTF-8 texts, a NUL in a text, an empty text", {},
   () => range(300, (i) => ({ id: i, name: ["Zürich", "€ 5", "a\0b", "", "é".repeat(i % 40)][i % 5] })),
   (r, read) => assert.deepStrictEqual(read(r.pdb).slice(0, 5).map((x) => x.name),
                                       ["Zürich", "€ 5", "a", "", "é".repeat(4)])],
  ["an unmappable character refused in the middle of a run", {},
   () => range(5000, (i) => ({ ...plain(i), name: i === 2500 ? "Łódź" : `name-${i}` })),
   (r) => assert.match(r.message, /record 2501, field "name"/)],
  ["unmappable characters replaced", { errors: "replace" },
   () => range(500, (i) => ({ ...plain(i), name: i % 7 ? `n${i}` : "Łódź ✓" })),
   (r) => assert.equal(r.replaced, 216)],
  ["unmappable characters transliterated", { errors: "transliterate" },
   () => range(500, (i) => ({ ...plain(i), name: i % 7 ? `n${i}` : "Łódź" })),
   (r) => assert.equal(r.replaced, 144)],
  ["a lone surrogate", {},
   () => range(300, (i) => ({ ...plain(i), name: i === 200 ? "a\uD800b" : "x" })),
   (r) => assert.equal(r.code, 39)],
  ["-0 and the largest number in a run, then a negative number", {},
   () => range(40, (i) => ({ ...plain(i), qty: [5, -0, 2147483647][i % 3] })).concat([{ id: 50, name: "a", qty: -1 }]),
   (r) => assert.equal(r.code, 8)],
  ["a number past what a C int holds", {},
   () => [...range(40, plain), { id: 50, name: "a", qty: 2 ** 31 }],
   (r) => assert.equal(r.error, "FieldError")],
  ["a value over the record's room", {},
   () => range(300, (i) => ({ id: i, name: i === 200 ? "é".repeat(2600) : i === 250 ? "x".repeat(5200) : "x" })),
   (r) => assert.match(r.message, /record 251, field "name"/)],
  ["a number where the field is text after a run", {},
   () => [...range(50, plain), { id: 51, name: 5, qty: 1 }],
   (r) => assert.equal(r.code, 7)],
  ["texts for a bitmap field, fields defined up front",
   { fields: [["id", "number"], ["photo", "bitmap"], ["name", "text"]] },
   () => range(200, (i) => ({ id: i, photo: `p${i}`, name: `n${i}` })),
   (r) => assert.ok(r.pdb.length > 200 * 10)],
  ["a record without the field that begins every record", {},
   () => [...range(50, plain), { name: "x", qty: 2 }],
   (r) => assert.match(r.message, /^record 51: /)],
  ["more records than a database holds", {},
   () => range(65535, (i) => ({ id: i })),
   (r) => assert.match(r.message, /record 65535/)],
  ["an iterable that hands out one object again and again", {},
   () => reused(5000),
   (r, read) => assert.deepStrictEqual([read(r.pdb)[0], read(r.pdb)[4999]],
                                       [{ id: 0, name: "name-0", qty: 0 }, { id: 4999, name: "name-4999", qty: 14997 }])],
  ["a getter that fails after a refused record", {},
   () => range(300, (i) => (i === 120 ? { id: -1 } : i === 150 ? { id: i, get name() { throw new RangeError("no name"); } }
     : plain(i))),
   (r) => assert.match(r.message, /record 121, field "id"/)],
  ["an iterable that fails after a refused record", {},
   () => failing(300, 120),
   (r) => assert.match(r.message, /record 121, field "id"/)],
];

test("build(): runs through PDBaddColumns answer what one record at a time answers", { skip }, async (t) => {
  const { fast, slow, counted } = await instances();
  for (const [what, o, records, expect] of BUILDS) {
    await t.test(what, () => {
      const { answer, calls } = counted(() => built(fast, { ...options, source: true, ...o }, records()));
      const one = built(slow, { ...options, source: true, ...o }, records());
      assert.deepStrictEqual(answer, one);
      expect(one, (pdb) => {
        const db = slow.load(pdb);
        try {
          return db.records;
        } finally {
          db.close();
        }
      });
      assert.ok(calls.PDBaddColumns > 0, "no run went through PDBaddColumns");
      if (answer.pdb) assert.deepStrictEqual(loaded(fast, answer.pdb), loaded(slow, one.pdb));
    });
  }
  await t.test("an iterable's own error comes once the records before it are in", () => {
    const fails = () => failing(300, -1);
    assert.throws(() => fast.build(options, fails()), RangeError);
    assert.throws(() => slow.build(options, fails()), RangeError);
    assert.ok(fast.build(options, [{ id: 1 }]).pdb, "the instance is ready again");
  });
});

test("check(): the same problems, a refused run checked record by record", { skip }, async (t) => {
  const { fast, slow, counted } = await instances();
  const cases = [
    ["problems in the middle of runs", () => range(6000, (i) => ({ ...plain(i), name: i % 1000 === 999 ? "Łódź" : `n${i}`,
                                                                      qty: i === 3000 ? -5 : i }))],
    ["records that break the run", () => range(400, (i) => {
      const odd = [{ id: i, name: 3 }, { name: "n" }, { id: i, qty: 1.5 }, { id: i, qty: NaN }, { id: i, qty: 2 ** 31 },
                   { id: i, name: null }, { id: i, id2: 1, ID: 2 }];
      return i % 23 === 22 ? odd[Math.floor(i / 23) % odd.length] : plain(i);
    })],
  ];
  for (const [what, records] of cases) {
    await t.test(what, () => {
      const { answer, calls } = counted(() => fast.check(options, records()));
      const one = slow.check(options, records());
      assert.ok(one.length > 5, `${one.length} problems`);
      assert.ok(calls.PDBaddColumns > 0);
      assert.deepStrictEqual(answer, one);
    });
  }
});

// A record's bytes patched: the entry before marker given another field ID (its head's
// first byte is the ID plus 1), or the marker's bytes replaced.
function patched(pdb, marker, change) {
  const bytes = new Uint8Array(pdb);
  const want = new TextEncoder().encode(marker);
  let at = -1;
  for (let i = 0; i + want.length <= bytes.length && at < 0; ++i)
    if (want.every((b, k) => bytes[i + k] === b)) at = i;
  assert.ok(at >= 0, `${marker} is in the file`);
  change(bytes, at);
  return bytes;
}
const entryId = (marker, id) => (pdb) => patched(pdb, marker, (b, at) => { b[at - 3] = id + 1; });
const bytesAt = (marker, replacement) => (pdb) => patched(pdb, marker, (b, at) => b.set(replacement, at));

test("load(): whole columns read what entry by entry reads, odd and damaged files too", { skip }, async (t) => {
  const { fast, slow, counted } = await instances();
  const files = readdirSync(join(fixtures, "pdb")).map((n) => [`fixture ${n}`, readFileSync(join(fixtures, "pdb", n))]);
  files.push(["fixture clients.pdb", readFileSync(join(fixtures, "clients.pdb"))]);
  for (const [what, bytes] of files) {
    await t.test(what, () => assert.deepStrictEqual(loaded(fast, bytes), loaded(slow, bytes)));
  }
  // A database of 20,000 records (three blocks of columns) with markers to patch; fields
  // id (0), name (1), qty (2), note (3), photo (4, a bitmap) and constructor (5).
  const base = fast.build({ ...options, fields: [["id", "number"], ["name", "text"], ["qty", "number"], ["note", "text"],
                                                 ["photo", "bitmap"], ["constructor", "text"]] },
                         range(20000, (i) => {
                           if (i === 3) return { id: i, name: "DUPLICATE", note: "DUPNOTE1" };
                           if (i === 4) return { id: i, name: "UNKNOWN1", qty: 4 };
                           if (i === 5) return { id: i, qty: 5, note: "ORDER", name: "Ünïcödé €" };
                           if (i === 6) return { id: i, name: "photo", photo: pixels, qty: 6 };
                           if (i === 7) return { id: i, name: "CUT_AT_NUL", constructor: "kept out" };
                           if (i === 15000) return { id: i, name: "LATEDAMAGE", note: "NOTE" };
                           if (i === 15001) return { id: i, name: "ab", qty: 1 };
                           return i % 3 ? { ...plain(i), note: `é${i}` } : plain(i);
                         })).pdb;
  // what, the file, how many numbers and texts are read entry by entry (the records the
  // columns cannot answer)
  const cases = [
    ["as built", base, 0],
    ["a duplicate entry of a text field", entryId("DUPNOTE1", 1)(base), 3],
    ["a damaged duplicate of a numeric field", entryId("DUPNOTE1", 0)(base), 3],
    ["an entry whose ID is no field", entryId("UNKNOWN1", 40)(base), 0],
    ["a text with a NUL of its own", bytesAt("CUT_AT_NUL", [0x43, 0x55, 0x54, 0x00])(base), 0],
    ["a text entry where the field is numeric", entryId("DUPNOTE1", 2)(base), 14],
    ["a numeric field's first entry damaged in a late block", entryId("LATEDAMAGE", 2)(base), 24965],
    ["two fields of one name", bytesAt("note", new TextEncoder().encode("name"))(base), 0],
  ];
  for (const [what, bytes, entryReads] of cases) {
    await t.test(what, () => {
      assert.deepStrictEqual(loaded(fast, bytes), loaded(slow, bytes));
      const { calls } = counted(() => {
        try {
          fast.load(bytes).close();
        } catch (e) {
          errorOf(e);
        }
      });
      const entries = calls.PDBgetEntryNumField + calls.PDBgetEntryStrField;
      assert.ok(calls.PDBgetNumColumn > 0 && calls.PDBgetStrColumn > 0);
      assert.equal(entries, entryReads);
    });
  }
  await t.test("what the reference path reads of these records", () => {
    const view = (bytes, n) => {
      const l = loaded(slow, bytes);
      return l.records ? Object.fromEntries(l.records[n - 1]) : l;
    };
    assert.deepStrictEqual(view(entryId("DUPNOTE1", 1)(base), 4), { id: 3, name: "DUPLICATE" });
    assert.deepStrictEqual(view(entryId("UNKNOWN1", 40)(base), 5), { id: 4, qty: 4 });
    assert.deepStrictEqual(Object.keys(view(base, 6)), ["id", "qty", "note", "name"]);
    assert.deepStrictEqual(view(bytesAt("CUT_AT_NUL", [0x43, 0x55, 0x54, 0x00])(base), 8), { id: 7, name: "CUT" });
    assert.match(loaded(slow, entryId("LATEDAMAGE", 2)(base)).message, /record 15001/);
  });
});

test("a file whose records cannot be read leaves the instance free for the next", { skip }, async () => {
  const qf = await qfPackage.init();
  for (const damaged of ["bitmap_group.pdb", "empty_record.pdb", "record_past_the_end.pdb"]) {
    assert.throws(() => qf.load(readFileSync(join(fixtures, "pdb", damaged))), qfPackage.QuillforgeError);
    const db = qf.load(readFileSync(join(fixtures, "pdb", "age_city.pdb")));
    assert.deepStrictEqual(db.records, [{ age: 30, city: "Paris" }, { age: 3375 }]);
    db.close();
  }
  assert.ok(qf.build(options, [{ id: 1 }]).pdb.length > 0);
});
