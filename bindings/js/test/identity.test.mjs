// identity.test.mjs - the module writes the same .pdb and .c bytes as the native library:
// the identity writer's databases (tests/identity/IdentityWriter.cpp, rebuilt here through
// the package) and examples/clients.jsonl through the native tool, all with one date.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { cp1252, examples, firstDifference, loadPackage, native, noPackage, readJsonLines, scratch } from "./support.mjs";

const qfPackage = await loadPackage();
const writer = native("identity_writer");
const tool = native("quillforge");
const DATE = 1700000000;

function assertSameBytes(actual, expected, what) {
  const difference = firstDifference(actual, expected);
  assert.equal(difference, null, `${what}: ${difference}`);
}

// The texts of the identity writer are Windows-1252 bytes; the package takes strings, so
// each byte becomes its character.
const text = (bytes) => cp1252(bytes);

const NUMBERS = [0, 1, 223, 224, 225, 226, 50624, 50625, 65535, 11390624, 11390625, 16777216, 2147483647];

function mixedRecords() {
  const records = [];
  for (let i = 0; i < 600; ++i) {
    const record = { ID: i };
    const bytes = [];
    for (let b = 0; b < i % 300; ++b) bytes.push(1 + ((i * 31 + b * 7) % 255));
    record[i % 2 ? "Name" : "NAME"] = text(bytes);
    record.Value = NUMBERS[i % NUMBERS.length];
    if (i % 3 === 0) record[text([0x47, 0x72, 0xf6, 0xdf, 0x65, 0x20, 0xc9, 0x74, 0xe9])] = i % 2 ? "" : text([0xff, 0x80, 0x20]);
    if (i % 50 === 0) record.long = String.fromCharCode(97 + (i % 26)).repeat(4800);
    records.push(record);
  }
  return records;
}

// Each case: the native file base, the build options and the records.
function identityCases(folder) {
  const bmp = (name) => ({ bmp: new Uint8Array(readFileSync(join(folder, name))) });
  return [
    ["clients", { creator: "ABCD", type: "DATA", name: "Clients" }, [{ Age: 30, City: "Paris" }]],
    ["mixed", { creator: " QFid ", type: "Test", name: "Mixed contents of every kind, and more" }, mixedRecords()],
    ["pictures", { creator: "PICT", type: "Test", name: "Pictures" },
      ["pattern24.bmp", "pattern24-top-down.bmp", "pattern1.bmp", "every-code.bmp"].map((f) => ({ File: f, Picture: bmp(f) }))],
    ["empty", { creator: "EMPT", type: "NONE", name: "E" }, []],
    ["sub.d/slash", { creator: "SLSH", type: "Test", name: "C:\\dir.d/Slash.db" }, [{ n: 40000, where: "sub.d/slash.pdb" }]],
  ];
}

test("the identity writer's databases and sources, byte for byte", { skip: !qfPackage ? noPackage : !writer &&
  "the native build has no identity_writer: run make build" }, async (t) => {
  const folder = scratch(t);
  execFileSync(writer, [folder], { env: { ...process.env, SOURCE_DATE_EPOCH: String(DATE) }, stdio: "pipe" });
  const qf = await qfPackage.init();
  for (const [base, options, records] of identityCases(folder)) {
    await t.test(base, () => {
      const built = qf.build({ ...options, date: DATE, source: true }, records);
      assertSameBytes(built.pdb, readFileSync(join(folder, `${base}.pdb`)), `${base}.pdb`);
      assertSameBytes(Uint8Array.from(built.c, (ch) => ch.charCodeAt(0)), readFileSync(join(folder, `${base}.c`)), `${base}.c`);
    });
  }
});

test("examples/clients.jsonl as the native tool builds it, byte for byte", { skip: !qfPackage ? noPackage : !tool &&
  "the native build has no quillforge tool: run make build" }, async (t) => {
  const folder = scratch(t);
  execFileSync(tool, ["build", join(folder, "clients.pdb"), "--creator", "ABCD", "--type", "DATA", "--name", "Clients",
                      "--source", join(examples, "clients.jsonl")],
               { env: { ...process.env, SOURCE_DATE_EPOCH: String(DATE) }, stdio: "pipe" });
  const records = readJsonLines(readFileSync(join(examples, "clients.jsonl"), "utf8"),
                                (path) => new Uint8Array(readFileSync(join(examples, path))));
  const qf = await qfPackage.init();
  const built = qf.build({ creator: "ABCD", type: "DATA", name: "Clients", date: DATE, source: true }, records);
  assertSameBytes(built.pdb, readFileSync(join(folder, "clients.pdb")), "clients.pdb");
  assertSameBytes(Uint8Array.from(built.c, (ch) => ch.charCodeAt(0)), readFileSync(join(folder, "clients.c")), "clients.c");
});
