// support.mjs - what the package's tests share: where the built package and the native
// build are, and temporary folders.
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const here = dirname(fileURLToPath(import.meta.url));
export const sourceRoot = resolve(here, "../../..");
// The wasm preset's tree (make web) and the native tree (make build); both can be moved
// by the environment.
export const webBuild = resolve(process.env.QF_WEB_BUILD ?? join(sourceRoot, "build/web"));
export const nativeBuild = resolve(process.env.QF_NATIVE_BUILD ?? join(sourceRoot, "build"));
export const packageDir = join(webBuild, "package");
export const examples = join(sourceRoot, "examples");

/** The built package, imported; the test file skips when it is not built. */
export async function loadPackage() {
  if (!existsSync(join(packageDir, "index.js"))) return null;
  return import(join(packageDir, "index.js"));
}

export const noPackage = `the package is not built (${packageDir}): run make web`;

/** A native program of the build tree, or null. */
export function native(name) {
  const path = join(nativeBuild, name);
  return existsSync(path) ? path : null;
}

/** A fresh temporary folder, removed when the test ends. */
export function scratch(t) {
  const folder = mkdtempSync(join(tmpdir(), "quillforge-js-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

/** The first offset where two byte arrays differ, with a hex window, or null when equal. */
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  let at = 0;
  while (at < n && a[at] === b[at]) ++at;
  if (at === n && a.length === b.length) return null;
  const hex = (x) => Array.from(x.subarray(Math.max(at - 8, 0), at + 8), (v) => v.toString(16).padStart(2, "0")).join(" ");
  return `sizes ${a.length} and ${b.length}, first difference at byte ${at}:\n  ${hex(a)}\n  ${hex(b)}`;
}

/** The records of a JSON Lines file, pictures ({"bitmap": path}) read as file bytes. */
export function readJsonLines(text, readPicture) {
  return text.split("\n").filter((l) => l.trim() !== "").map((line) => {
    const record = JSON.parse(line);
    for (const [key, value] of Object.entries(record))
      if (value && typeof value === "object" && typeof value.bitmap === "string") record[key] = readPicture(value.bitmap);
    return record;
  });
}

// Windows-1252 as a reference for tests: bytes 0x80 to 0x9F are the code page's own
// characters, the five it leaves undefined stand for U+0081, U+008D, U+008F, U+0090 and
// U+009D; every other byte is its Latin-1 character. (Node's TextDecoder reads
// "windows-1252" as Latin-1, so it cannot serve.)
const HIGH = "\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F" +
  "\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178";
export function cp1252(bytes) {
  return Array.from(bytes, (b) => (b >= 0x80 && b <= 0x9f ? HIGH[b - 0x80] : String.fromCharCode(b))).join("");
}
