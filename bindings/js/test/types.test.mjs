// types.test.mjs - the TypeScript declarations (index.d.ts) compile under tsc --strict, and
// a consumer that uses the package as its README shows type-checks against them, while
// misuse (a kind that is none, a record value of the wrong type) is refused. Skips when
// tsc is absent (the Debian package node-typescript provides it).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, writeFileSync } from "node:fs";
import { delimiter, join } from "node:path";
import { here, scratch } from "./support.mjs";

function findTsc() {
  for (const folder of (process.env.PATH ?? "").split(delimiter)) if (folder && existsSync(join(folder, "tsc"))) return join(folder, "tsc");
  return null;
}
const tsc = findTsc();
const skip = !tsc && "tsc is missing: install the Debian package node-typescript";

const GOOD = `import { init, readInput, listProblems, dumpJsonLines, QuillforgeError, PictureFitError } from "./index.js";
import type { BuildOptions, Database, Input, Problem } from "./index.js";

async function main(bytes: Uint8Array): Promise<void> {
  const qf = await init();
  const input: Input = readInput(bytes, { source: "clients.csv", nulls: ["NA"], types: "auto", encoding: "windows-1252" });
  const options: BuildOptions = { name: input.names.name || "Clients", type: "DATA", creator: "ABCD", date: 1700000000,
    fields: input.fields ?? undefined, errors: "transliterate", pictures: { rule: 128, maxWidth: 160, maxHeight: 160, fit: "record" } };
  const problems: Problem[] = qf.check(options, [{ number: 1, name: "Ada" }, new Map<string, number>([["number", 2]])]);
  const lines: string[] = listProblems(input, problems, "clients.csv");
  try {
    const { pdb, c } = qf.build({ ...options, source: true }, [{ number: 1, photo: { width: 1, height: 1, data: new Uint8Array(4) } }]);
    const db: Database = qf.load(pdb);
    const text: string = dumpJsonLines(db) + (c ?? "") + lines.join("\\n");
    const first = db.records[0]?.photo;
    if (first && typeof first === "object") console.log(first.rowBytes, text.length);
    db.close();
  } catch (e) {
    if (e instanceof PictureFitError || e instanceof QuillforgeError) console.log(e.code, e.meaning, e.text);
  }
  const written = await qf.build({ ...options, output: "clients" }, []);
  console.log(written.path);
}
void main;
`;

const BAD = [
  ["a kind that is none", `import type { BuildOptions } from "./index.js";
const o: BuildOptions = { name: "N", type: "DATA", creator: "ABCD", fields: [["n", "integer"]] };
void o;`, /"integer"/],
  ["a record value of the wrong type", `import { init } from "./index.js";
async function f() { const qf = await init(); qf.build({ name: "N", type: "DATA", creator: "ABCD" }, [{ n: true }]); }
void f;`, /Type 'boolean' is not assignable/],
  ["an encoding readInput does not take", `import { readInput } from "./index.js";
readInput("", { encoding: "latin-1" });`, /"latin-1"/],
];

function compile(folder, file) {
  return spawnSync(tsc, ["--strict", "--noEmit", "--target", "es2022", "--module", "es2022", "--moduleResolution", "node",
                         "--lib", "es2022,dom", join(folder, file)], { encoding: "utf8" });
}

test("the declarations compile under tsc --strict, a consumer type-checks and misuse is refused", { skip }, async (t) => {
  const folder = scratch(t);
  copyFileSync(join(here, "../src/index.d.ts"), join(folder, "index.d.ts"));
  execFileSync(tsc, ["--version"]);
  writeFileSync(join(folder, "good.ts"), GOOD);
  const good = compile(folder, "good.ts");
  assert.equal(good.status, 0, good.stdout + good.stderr);
  for (const [what, source, named] of BAD) {
    const name = `${what.replaceAll(" ", "-")}.ts`;
    writeFileSync(join(folder, name), source);
    const bad = compile(folder, name);
    assert.notEqual(bad.status, 0, `${what}: tsc accepted it`);
    assert.match(bad.stdout, /error TS\d+/, what);
    assert.match(bad.stdout, named, what);
  }
});
