// pack.test.mjs - `npm pack` of the built package gives a tarball that installs offline
// into an empty folder, and what it installs builds and reads a database from Node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { packageDir, scratch } from "./support.mjs";

const npm = process.platform === "win32" ? "npm.cmd" : "npm";
let haveNpm = true;
try {
  execFileSync(npm, ["--version"], { stdio: "pipe" });
} catch {
  haveNpm = false;
}
const skip = !existsSync(join(packageDir, "package.json")) ? `the package is not built (${packageDir}): run make web`
  : !haveNpm && "npm is missing: install the Debian package npm (scripts/deps.sh web)";

test("npm pack, installed offline into an empty folder, works", { skip, timeout: 120000 }, (t) => {
  const folder = scratch(t);
  // A cache of its own: nothing from the machine's npm cache or the registry is used.
  const env = { ...process.env, npm_config_cache: join(folder, "cache"), npm_config_offline: "true",
                npm_config_audit: "false", npm_config_fund: "false", npm_config_update_notifier: "false" };
  const packed = JSON.parse(execFileSync(npm, ["pack", packageDir, "--json", "--pack-destination", folder],
                                         { env, stdio: ["ignore", "pipe", "pipe"] }).toString());
  const files = packed[0].files.map((f) => f.path).sort();
  assert.deepEqual(files, ["LICENSE", "README.md", "index.d.ts", "index.js", "inputs.js", "package.json", "quillforge-module.js",
                           "quillforge.html"]);
  const app = join(folder, "app");
  execFileSync("mkdir", [app]);
  writeFileSync(join(app, "package.json"), JSON.stringify({ name: "app", private: true, type: "module" }));
  execFileSync(npm, ["install", "--offline", join(folder, packed[0].filename)], { cwd: app, env, stdio: "pipe" });
  assert.deepEqual(readdirSync(join(app, "node_modules")).filter((n) => !n.startsWith(".")), ["quillforge"]);
  writeFileSync(join(app, "main.js"), `
    import { init, FieldError } from "quillforge";
    const qf = await init();
    const { pdb } = qf.build({ name: "Packed", type: "DATA", creator: "PACK", date: 0 }, [{ n: 1, s: "one" }]);
    const db = qf.load(pdb);
    let refused = "";
    db.close();
    try { qf.build({ name: "P", type: "DATA", creator: "PACK" }, [{ n: 1 }, { n: "x" }]); }
    catch (e) { refused = e instanceof FieldError ? "FieldError " + e.code : String(e); }
    console.log(JSON.stringify({ version: qf.version, name: db.name, records: db.records, refused }));
  `);
  const out = JSON.parse(execFileSync("node", ["main.js"], { cwd: app, env, stdio: "pipe" }).toString());
  assert.deepEqual(out, { version: out.version, name: "Packed", records: [{ n: 1, s: "one" }], refused: "FieldError 9" });
  assert.match(out.version, /^\d+\.\d+\.\d+$/);
});
