// bench.mjs - the figures of the README's web section, from one run on this machine:
// the module's size, how long init() takes, and the build of the benchmark database
// (bench/BenchDatabase.hpp: 65,534 records of id, name, qty) four ways: through the
// package's build() (runs of records through PDBaddColumns), through build() adding
// every record on its own, through the module's exports called one by one as the C
// benchmark calls them, and through the native library (a small C program compiled here
// against build/libquillforge.so); and load() by whole columns and entry by entry. The
// four files must be the same bytes.
//
//   node bindings/js/tools/bench.mjs        (after make build and make web)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";

const root = resolve(new URL("../../..", import.meta.url).pathname);
const webBuild = resolve(process.env.QF_WEB_BUILD ?? join(root, "build/web"));
const packageDir = join(webBuild, "package");
const RECORDS = 65534;
const DATE = 1700000000;
const best = (times) => Math.min(...times);
const ms = (t) => `${t.toFixed(1)} ms`;

const moduleFile = join(packageDir, "quillforge-module.js");
const moduleBytes = readFileSync(moduleFile);
console.log(`module: ${statSync(moduleFile).size} bytes (${gzipSync(moduleBytes).length} gzipped), ` +
            `page: ${statSync(join(webBuild, "quillforge.html")).size} bytes`);

const { init } = await import(join(packageDir, "index.js"));
const inits = [];
let qf;
for (let i = 0; i < 5; ++i) {
  const t = performance.now();
  qf = await init();
  inits.push(performance.now() - t);
}
console.log(`init(): first ${ms(inits[0])}, then best ${ms(best(inits.slice(1)))}`);

const records = Array.from({ length: RECORDS }, (_, i) => ({ id: i, name: `name-${i}`, qty: (7 * i) % 50000 }));
const options = { name: "Bench", type: "DATA", creator: "BNCH", date: DATE };
const viaPackage = [];
let packageBytes;
for (let i = 0; i < 3; ++i) {
  const t = performance.now();
  packageBytes = qf.build(options, records).pdb;
  viaPackage.push(performance.now() - t);
}

const loadTimes = () => {
  const loads = [];
  for (let i = 0; i < 3; ++i) {
    const t = performance.now();
    const db = qf.load(packageBytes);
    if (db.records.length !== RECORDS) throw new Error("the load lost records");
    db.close();
    loads.push(performance.now() - t);
  }
  return loads;
};
const loads = loadTimes();

// The package one record at a time (no PDBaddColumns, no column reads): what the runs
// and the columns save.
qf.library.columns = false;
const oneByOne = [];
let oneByOneBytes;
for (let i = 0; i < 3; ++i) {
  const t = performance.now();
  oneByOneBytes = qf.build(options, records).pdb;
  oneByOne.push(performance.now() - t);
}
const entryLoads = loadTimes();
qf.library.columns = true;

// The exports one by one, as the C benchmark calls them: the library's own speed in
// WebAssembly, without the package's conversions.
const m = qf.library.m;
const text = (s) => {
  const n = m.lengthBytesUTF8(s) + 1, p = m._malloc(n);
  m.stringToUTF8(s, p, n);
  return p;
};
const [idName, nameName, qtyName, nameBuffer] = [text("id"), text("name"), text("qty"), m._malloc(32)];
const viaExports = [];
let exportBytes;
for (let i = 0; i < 3; ++i) {
  const t = performance.now();
  m._setenv(text("SOURCE_DATE_EPOCH"), text(String(DATE)), 1);
  m._PDBopen(text("/bench"), text("BNCH"), text("DATA"), text("Bench"));
  for (let r = 0; r < RECORDS; ++r) {
    m.stringToUTF8(`name-${r}`, nameBuffer, 32);
    if (m._PDBaddNumField(idName, r) || m._PDBaddStrField(nameName, nameBuffer) ||
        m._PDBaddNumField(qtyName, (7 * r) % 50000) || m._PDBaddRecord()) throw new Error(`record ${r} refused`);
  }
  if (m._PDBbuild() !== 0) throw new Error("PDBbuild failed");
  m._PDBclose();
  viaExports.push(performance.now() - t);
  exportBytes = m.FS.readFile("/bench.pdb");
}

// The native library, the same calls in C.
const scratch = mkdtempSync(join(tmpdir(), "quillforge-bench-"));
try {
  writeFileSync(join(scratch, "bench.c"), `
#include "quillforge.h"
#include <stdio.h>
#include <time.h>
int main(int argc, char **argv) {
    double bestMs = 1e9;
    for (int run = 0; run < 3; ++run) {
        struct timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        char name[32];
        if (PDBopen(argv[1], "BNCH", "DATA", "Bench")) return 1;
        for (int i = 0; i < ${RECORDS}; ++i) {
            snprintf(name, sizeof name, "name-%d", i);
            if (PDBaddNumField("id", i) || PDBaddStrField("name", name) || PDBaddNumField("qty", (7 * i) % 50000) ||
                PDBaddRecord()) return 1;
        }
        if (PDBbuild()) return 1;
        PDBclose();
        clock_gettime(CLOCK_MONOTONIC, &b);
        double t = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
        if (t < bestMs) bestMs = t;
    }
    printf("%.1f\\n", bestMs);
    return 0;
}
`);
  execFileSync("cc", ["-O2", "-o", join(scratch, "bench"), join(scratch, "bench.c"), `-I${join(root, "include")}`,
                      `-I${join(root, "build/include")}`, `-L${join(root, "build")}`, "-lquillforge",
                      `-Wl,-rpath,${join(root, "build")}`]);
  const nativeMs = Number(execFileSync(join(scratch, "bench"), [join(scratch, "bench")],
                                       { env: { ...process.env, SOURCE_DATE_EPOCH: String(DATE) } }).toString());
  const nativeBytes = readFileSync(join(scratch, "bench.pdb"));
  const same = Buffer.compare(Buffer.from(packageBytes), nativeBytes) === 0 &&
    Buffer.compare(Buffer.from(oneByOneBytes), nativeBytes) === 0 &&
    Buffer.compare(Buffer.from(exportBytes), nativeBytes) === 0;
  console.log(`build of the benchmark database (${RECORDS} records, ${nativeBytes.length} bytes), best of 3:`);
  console.log(`  package build():           ${ms(best(viaPackage))}`);
  console.log(`  package, record by record: ${ms(best(oneByOne))}`);
  console.log(`  module exports one by one: ${ms(best(viaExports))}`);
  console.log(`  native library:            ${ms(nativeMs)}`);
  console.log(`load() of it, every record read: ${ms(best(loads))} (entry by entry: ${ms(best(entryLoads))})`);
  console.log(`  the four files are ${same ? "the same bytes" : "DIFFERENT"}`);
  if (!same) process.exitCode = 1;
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
