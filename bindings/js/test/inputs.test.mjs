// inputs.test.mjs - readInput reads CSV and JSON Lines as the native tool reads them: the
// same records, kinds and problems (where the tool is built, its check is the reference),
// --null, the Windows-1252 encoding, and a JSON Lines dump's first line read back into the
// same database byte for byte.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { firstDifference, loadPackage, native, noPackage, scratch } from "./support.mjs";

const qfPackage = await loadPackage();
const tool = native("quillforge");
const DATE = 1700000000;
const skip = !qfPackage && noPackage;
const utf8 = (text) => new TextEncoder().encode(text);
const valuesOf = (input) => input.records.map(({ line, values }) => [line, Object.fromEntries(values)]);

// The problems the native tool's check lists for a file (its summary line left out).
function toolProblems(folder, name, bytes, args = []) {
  const path = join(folder, name);
  writeFileSync(path, bytes);
  let out;
  try {
    out = execFileSync(tool, ["check", path, "--creator", "ABCD", "--type", "DATA", "--name", "T", ...args],
                       { cwd: folder, stdio: ["ignore", "pipe", "pipe"] }).toString();
  } catch (e) {
    out = e.stdout.toString();
  }
  return out.trim().split("\n").slice(0, -1).map((l) => l.replace(`${folder}/`, ""));
}

// readInput and check() together, as the page lists the problems.
function pageProblems(qf, name, bytes, options = {}) {
  const input = qfPackage.readInput(bytes, { source: name, ...options });
  const checked = qf.check({ name: "T", type: "DATA", creator: "ABCD", fields: input.fields ?? undefined },
                           input.records.map((r) => r.values));
  return qfPackage.listProblems(input, checked, name);
}

test("CSV: kinds, --null, quoting and line numbers", { skip }, () => {
  const { readInput } = qfPackage;
  const cases = [
    // [what, text, options, fields, records]
    ["typed header, an empty cell and \"\"", "id:number,name:text\n1,\n2,\"\"\n", {},
      [["id", "number"], ["name", "text"]], [[2, { id: 1 }], [3, { id: 2, name: "" }]]],
    ["auto kinds: whole numbers 0..2147483647 are numbers, any other value text", "a,b,c\n1,2147483648,x\n2,-1,\n", {},
      [["a", "number"], ["b", "text"], ["c", "text"]], [[2, { a: 1, b: "2147483648", c: "x" }], [3, { a: 2, b: "-1" }]]],
    ["--null: an unquoted NA is left out, a quoted one kept, the column stays numeric", "n,t\n1,NA\nNA,\"NA\"\n",
      { nulls: ["NA"] }, [["n", "number"], ["t", "text"]], [[2, { n: 1 }], [3, { t: "NA" }]]],
    ["--types name:kind for a header that names none", "zip,city\n01234,Paris\n", { types: "zip:text,city:text" },
      [["zip", "text"], ["city", "text"]], [[2, { zip: "01234", city: "Paris" }]]],
    ["semicolon found from the header; a quoted cell across lines counts its lines", "a:text;b:number\n\"x\ny\";1\nz;2\n",
      {}, [["a", "text"], ["b", "number"]], [[2, { a: "x\ny", b: 1 }], [4, { a: "z", b: 2 }]]],
    ["--skip-comments before the header and between rows, lines still counted", "# made by hand\nn:number\n1\n# x\n2\n",
      { skipComments: true }, [["n", "number"]], [[3, { n: 1 }], [5, { n: 2 }]]],
    ["a byte order mark and CR LF", "\uFEFFn:number\r\n7\r\n", {}, [["n", "number"]], [[2, { n: 7 }]]],
  ];
  for (const [what, text, options, fields, records] of cases) {
    const input = readInput(utf8(text), { source: "t.csv", ...options });
    assert.deepEqual(input.problems, [], what);
    assert.deepEqual(input.fields, fields, what);
    assert.deepEqual(valuesOf(input), records, what);
  }
});

test("CSV and JSON Lines problems name the file, the line and the field", { skip }, () => {
  const { readInput } = qfPackage;
  const cases = [
    ["t.csv", "id:number,name\n1,Ada\n2,Bob,extra\nx3,Cy\n4\n", {}, [
      't.csv:1: column 2 "name" has no type: write name:number, name:text or name:bitmap, or give --types name:KIND']],
    ["t.csv", "id:number,name:text\n2,Bob,extra\n5,Dee\n", {}, [
      "t.csv:2: the row has at least 3 cells, the header names 2 columns"]],
    ["t.csv", "id:number\n-2\n3,14\n2.5\n99999999999\n", { delimiter: ";" }, [
      't.csv:2: field "id": "-2" is not a whole number from 0 to 2,147,483,647: a number field holds no sign; hint: ' +
        "give the column the kind text (id:text in the header)",
      't.csv:3: field "id": "3,14" is not a whole number: it holds a comma (a decimal comma or a thousands ' +
        "separator); hint: give the column the kind text (id:text in the header)",
      't.csv:4: field "id": "2.5" is not a whole number: it holds a decimal point; hint: give the column the kind ' +
        "text (id:text in the header)",
      't.csv:5: field "id": 99999999999 is larger than 2,147,483,647, the largest number a field holds; hint: give ' +
        "the column the kind text (id:text in the header)",
    ]],
    ["t.csv", "id,name\nx3,Cy\n", { types: "id:number,name:text" }, [
      't.csv:2: field "id": "x3" is not a whole number; hint: if "x3" stands for no value, give --null x3; if the ' +
        "column holds text, give it the kind text (--types id:text)",
    ]],
    ["t.csv", "id:number,name:text\nx3,Cy\n4\n5,Dee\n", {}, [
      't.csv:2: field "id": "x3" is not a whole number; hint: if "x3" stands for no value, give --null x3; if the ' +
        "column holds text, give it the kind text (id:text in the header)",
      "t.csv:3: the row has 1 cell, the header names 2 columns (an empty cell leaves a field out; the delimiters stay)"]],
    ["t.csv", "n:number\n1\n\"2\n", {}, ["t.csv:3: a quoted cell is never closed"]],
    ["t.csv", "n:number\r1\r", {}, [/^t\.csv:1: a CR that no LF follows/]],
    ["t.jsonl", '{"a": 1}\n[1]\n{"a": 1.5}\n{"a": 1, "a": 2}\n{"a": null}\n{"a": {"bitmap": null}}\nnot json\n', {}, [
      "t.jsonl:2: a record must be a JSON object, one per line",
      't.jsonl:3: field "a": 1.5 is not a whole number',
      't.jsonl:4: field "a": the field is given twice in this record',
      't.jsonl:5: field "a": a field is a number, a string or {"bitmap": "file.bmp"}, not null',
      /^t\.jsonl:6: field "a": the bitmap has no picture file/,
      /^t\.jsonl:7: not a JSON object: /]],
    ["t.jsonl", '{"#database": {"name": "N", "version": "1"}}\n{"a": 1}\n', {},
      ['t.jsonl:1: field "#database": "version" is none of name, type and creator']],
  ];
  for (const [source, text, options, expected] of cases) {
    const { problems } = readInput(utf8(text), { source, ...options });
    assert.equal(problems.length, expected.length, problems.join("\n"));
    expected.forEach((e, i) => (e instanceof RegExp ? assert.match(problems[i], e) : assert.equal(problems[i], e)));
  }
});

test("the encoding: Windows-1252 bytes read as such, and refused as UTF-8 naming the line and the remedy", { skip },
  async () => {
    const { readInput } = qfPackage;
    // "Müller", a euro sign and a curly quote as a spreadsheet saves them in Windows-1252.
    const bytes = Uint8Array.from([...utf8("id:number,name:text\n1,Ada\n2,M"), 0xfc, ...utf8("ller "), 0x80, 0x93, 0x0a]);
    const refused = readInput(bytes, { source: "t.csv" });
    assert.deepEqual(refused.problems, ["t.csv:3: the line is not well-formed UTF-8 (if the file is Windows-1252, as " +
                                        "spreadsheets often save it, give --encoding windows-1252)"]);
    const read = readInput(bytes, { source: "t.csv", encoding: "windows-1252" });
    assert.deepEqual(read.problems, []);
    assert.equal(read.records[1].values.get("name"), "Müller \u20AC\u201C");
    // Stored as the same Windows-1252 bytes the file holds.
    const qf = await qfPackage.init();
    const db = qf.load(qf.build({ name: "T", type: "DATA", creator: "ABCD", fields: read.fields },
                                read.records.map((r) => r.values)).pdb);
    try {
      assert.equal(db.records[1].name, "Müller \u20AC\u201C");
    } finally {
      db.close();
    }
    assert.throws(() => readInput(bytes, { source: "t.jsonl", encoding: "windows-1252" }), /JSON Lines is UTF-8/);
  });

test("readInput and check() list the problems the native tool's check lists", { skip: skip || (!tool &&
  "the native build has no quillforge tool: run make build") }, async (t) => {
  const folder = scratch(t);
  const qf = await qfPackage.init();
  const cases = [
    ["ragged.csv", "id:number,name:text\n1,Ada\nx3,Cy\n4\n,Dee\n99999999999,Eve\n2,Bob,extra\n3,not read\n", []],
    ["nulls.csv", "id,name,age\n1,Ada,NA\nNA,Bob,3\n", ["--null", "NA"]],
    ["texts.jsonl", '{"id": 1, "name": "Ada"}\n{"name": "Cy"}\n{"id": 2, "name": "Łódź"}\n{"id": -4}\n{"id": 3e9}\n', []],
    ["names.jsonl", '{"#database": {"name": "N"}}\n{"id": 1, "Id": 2}\n{"id": 1, "bad": true}\n', []],
  ];
  for (const [name, text, args] of cases) {
    const bytes = typeof text === "string" ? utf8(text) : text;
    const options = {};
    for (let i = 0; i < args.length; i += 2) if (args[i] === "--null") options.nulls = [args[i + 1]];
    const expected = toolProblems(folder, name, bytes, args);
    assert.ok(expected.length > 0, `${name}: the tool finds problems`);
    assert.deepEqual(pageProblems(qf, name, bytes, options), expected, name);
  }
});

test("a JSON Lines dump's first line names the database; built back, the same bytes", { skip }, async (t) => {
  const { readInput, dumpJsonLines, dumpCsv } = qfPackage;
  const qf = await qfPackage.init();
  const options = { name: "Round trip", type: "Test", creator: "RTrp", date: DATE };
  const records = [{ id: 1, name: "Ada", note: "" }, { id: 2, name: " Łódź, \"quoted\"\n" }, { id: 3, note: "x" }];
  const original = qf.build({ ...options, errors: "transliterate" }, records).pdb;
  const db = qf.load(original);
  let jsonl, csv;
  try {
    jsonl = dumpJsonLines(db);
    csv = dumpCsv(db);
  } finally {
    db.close();
  }
  assert.equal(jsonl.split("\n")[0], '{"#database":{"name":"Round trip","type":"Test","creator":"RTrp"}}');
  const input = readInput(utf8(jsonl), { source: "dump.jsonl" });
  assert.deepEqual(input.problems, []);
  assert.deepEqual(input.names, { name: "Round trip", type: "Test", creator: "RTrp" });
  const again = qf.build({ ...input.names, date: DATE }, input.records.map((r) => r.values)).pdb;
  assert.equal(firstDifference(again, original), null);

  // The CSV dump reads back too, with its typed header up front (names given, as --like does).
  const fromCsv = readInput(utf8(csv), { source: "dump.csv" });
  assert.deepEqual(fromCsv.problems, []);
  const csvAgain = qf.build({ ...options, fields: fromCsv.fields }, fromCsv.records.map((r) => r.values)).pdb;
  assert.equal(firstDifference(csvAgain, original), null);

  // The native tool builds the same bytes from the dump.
  if (tool) {
    const folder = scratch(t);
    writeFileSync(join(folder, "dump.jsonl"), jsonl);
    execFileSync(tool, ["build", join(folder, "copy.pdb"), join(folder, "dump.jsonl")],
                 { env: { ...process.env, SOURCE_DATE_EPOCH: String(DATE) }, stdio: "pipe" });
    const { readFileSync } = await import("node:fs");
    assert.equal(firstDifference(new Uint8Array(readFileSync(join(folder, "copy.pdb"))), original), null);
  }
});

test("build() takes Map records: every key in the order given, integer-like names too", { skip }, async () => {
  const qf = await qfPackage.init();
  const { pdb } = qf.build({ name: "T", type: "DATA", creator: "ABCD", date: DATE },
                           [new Map([["b", 1], ["2", "x"]]), new Map([["2", "y"], ["b", 2]])]);
  const db = qf.load(pdb);
  try {
    assert.deepEqual(db.fields.map((f) => [f.id, f.name, f.kind]), [[0, "b", "number"], [1, "2", "text"]]);
    assert.deepEqual(db.records.map((r) => [r.b, r["2"]]), [[1, "x"], [2, "y"]]);
  } finally {
    db.close();
  }
});
