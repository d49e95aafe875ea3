// assemble.mjs - puts the npm package and the page together from the sources and the
// built module:
//   OUT/package/      package.json (the project's version, no development fields),
//                     index.js, inputs.js, index.d.ts, quillforge-module.js, quillforge.html, README, LICENSE
//   OUT/quillforge.html   the page: one file, the module and the scripts inside
//
//   node assemble.mjs --module M.js --source DIR --license FILE --version V --out DIR
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, unlinkSync, writeSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { basename, dirname, join } from "node:path";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const need of ["module", "source", "license", "version", "out"])
  if (!args[need]) throw new Error(`assemble.mjs: --${need} is missing`);

// Every file is written to a temporary of its own beside the target (created exclusively),
// flushed to disk and renamed over the target.
function write(path, data) {
  const temporary = join(dirname(path), `.${basename(path)}.${randomBytes(6).toString("hex")}.qftmp`);
  const fd = openSync(temporary, "wx");
  try {
    writeSync(fd, data);
    fsyncSync(fd);
  } catch (e) {
    closeSync(fd);
    unlinkSync(temporary);
    throw e;
  }
  closeSync(fd);
  renameSync(temporary, path);
}

const source = (name) => readFileSync(join(args.source, name), "utf8");
const moduleText = readFileSync(args.module, "utf8");
const indexText = source("src/index.js");

// The page's script: the module, the package and the page's own code in one module
// script. The package's import of the module goes (the module is right above it), and
// nothing may close the script element early.
const IMPORT = 'import createQuillforgeModule from "./quillforge-module.js";';
if (!indexText.includes(IMPORT)) throw new Error("assemble.mjs: index.js no longer imports the module as expected");
const EXPORT = "export default createQuillforgeModule;";
if (!moduleText.includes(EXPORT)) throw new Error("assemble.mjs: the module does not end in its default export");
const REEXPORT = /^export \{[^}]*\} from "\.\/inputs\.js";\n/m;
if (!REEXPORT.test(indexText)) throw new Error("assemble.mjs: index.js no longer re-exports inputs.js as expected");
const inputsText = source("src/inputs.js");
const script = [moduleText.replace(EXPORT, ""), inputsText, indexText.replace(IMPORT, "").replace(REEXPORT, ""),
                source("page/page.js")].join("\n;\n")
  .replace(/<\/(script)/gi, "<\\/$1");
const template = source("page/quillforge.html");
const [before, after] = template.split("<!-- SCRIPT -->");
if (after === undefined) throw new Error("assemble.mjs: the page has no <!-- SCRIPT --> mark");
const css = source("page/page.css");
const page = `${before.replace("/* STYLE */", css)}<script type="module">\n${script}\n</script>${after}`
  .replaceAll("@VERSION@", args.version);

const pkg = JSON.parse(source("package.json"));
pkg.version = args.version;
delete pkg.devDependencies;

const out = join(args.out, "package");
mkdirSync(out, { recursive: true });
write(join(out, "index.js"), indexText);
write(join(out, "inputs.js"), inputsText);
write(join(out, "index.d.ts"), source("src/index.d.ts"));
write(join(out, "quillforge-module.js"), moduleText);
write(join(out, "README.md"), source("README.md"));
write(join(out, "LICENSE"), readFileSync(args.license));
write(join(out, "quillforge.html"), page);
write(join(args.out, "quillforge.html"), page);
write(join(out, "package.json"), `${JSON.stringify(pkg, null, 2)}\n`);
