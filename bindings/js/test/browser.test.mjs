// browser.test.mjs - the page in a real browser: headless Chromium (the system's, through
// puppeteer-core, which downloads none) opens build/web/quillforge.html from disk, takes
// examples/clients.jsonl and its photos, shows the records, their previews and the
// problems, downloads the .pdb and the .c, which must equal the native tool's byte for
// byte, and opens the .pdb again. A screenshot of each step goes into
// build/web/browser-test/. Any request but the page's own fails the test.
//
// The browser: QF_CHROMIUM, else chromium (or chromium-browser) on PATH.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { pathToFileURL } from "node:url";
import { examples, firstDifference, native, scratch, webBuild } from "./support.mjs";

const DATE = 1700000000;
const pagePath = join(webBuild, "quillforge.html");
const shots = join(webBuild, "browser-test");

function findChromium() {
  if (process.env.QF_CHROMIUM) return existsSync(process.env.QF_CHROMIUM) ? process.env.QF_CHROMIUM : null;
  for (const folder of (process.env.PATH ?? "").split(delimiter))
    for (const name of ["chromium", "chromium-browser"]) if (folder && existsSync(join(folder, name))) return join(folder, name);
  return null;
}

let puppeteer = null;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch { /* skipped below, naming the package */ }
const chromium = findChromium();
const tool = native("quillforge");
const skip = !existsSync(pagePath) ? `the page is not built (${pagePath}): run make web`
  : !chromium ? "chromium is missing: install the Debian package chromium (scripts/deps.sh web), or set QF_CHROMIUM"
    : !puppeteer ? "puppeteer-core is missing: run npm ci in bindings/js (npm package puppeteer-core)"
      : !tool ? "the native tool is missing (build/quillforge): run make build" : false;

// Headless Chromium with a fresh profile and nothing running in the background.
async function launch(t) {
  const profile = mkdtempSync(join(tmpdir(), "quillforge-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
                "--disable-dev-shm-usage", "--no-default-browser-check", "about:blank"];
  if (process.getuid?.() === 0) args.unshift("--no-sandbox");
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: chromium, ignoreDefaultArgs: true, args, pipe: true });
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  // The browser first, then its profile: Chromium writes into the profile until it has
  // exited, and a file it writes while the folder is removed leaves the folder not empty.
  t.after(async () => {
    try {
      await browser.close();
    } catch {
      browser.process()?.kill("SIGKILL");  // a browser left running would keep the test process alive
    }
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  return browser;
}

async function waitForFile(path, timeout = 15000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (existsSync(path)) return readFileSync(path);
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no download at ${path}`);
}

test("the page in headless Chromium: build, previews, downloads equal to the native tool's, open again", { skip,
  timeout: 120000 }, async (t) => {
  const folder = scratch(t);
  const downloads = join(folder, "downloads");
  mkdirSync(downloads);
  rmSync(shots, { recursive: true, force: true });
  mkdirSync(shots, { recursive: true });

  // What the native tool writes for the same input and date.
  const nativeOut = join(folder, "native");
  mkdirSync(nativeOut);
  execFileSync(tool, ["build", join(nativeOut, "clients.pdb"), "--creator", "ABCD", "--type", "DATA", "--name", "Clients",
                      "--source", join(examples, "clients.jsonl")],
               { env: { ...process.env, SOURCE_DATE_EPOCH: String(DATE) }, stdio: "pipe" });

  const browser = await launch(t);
  const pageUrl = pathToFileURL(pagePath).href;
  const page = await browser.newPage();
  const foreign = [];
  const own = (url) => url === pageUrl || url.startsWith("data:") || url.startsWith("blob:");
  page.on("request", (request) => { if (!own(request.url())) foreign.push(request.url()); });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const cdp = await browser.target().createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });

  const started = Date.now();
  await page.goto(pageUrl);
  await page.waitForSelector("body[data-ready=true]", { timeout: 30000 });
  const loadTime = Date.now() - started;
  await shot("01-opened");

  // Every control has a label.
  const unlabelled = await page.$$eval("input, select, button", (controls) => controls.filter((c) =>
    !(c.labels?.length > 0 || c.getAttribute("aria-label") || (c.tagName === "BUTTON" && c.textContent.trim())))
    .map((c) => c.id));
  assert.deepEqual(unlabelled, []);

  // The data and its photos, with no creator yet: the problems list says so.
  const photos = readdirSync(join(examples, "photos")).map((f) => join(examples, "photos", f));
  await (await page.$("[data-testid=input]")).uploadFile(join(examples, "clients.jsonl"), ...photos);
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=problems] li").length > 0);
  const problems = await page.$$eval("[data-testid=problems] li", (li) => li.map((l) => l.textContent));
  assert.equal(problems.length, 1, problems.join("\n"));
  assert.match(problems[0], /creator/i);
  assert.equal(await page.$eval("[data-testid=download-pdb]", (b) => b.disabled), true);
  await shot("02-problems");

  // Name, type and creator typed as a person would; the date fixed for a reproducible file.
  for (const [id, value] of [["name", "Clients"], ["type", "DATA"], ["date", String(DATE)], ["creator", "ABCD"]]) {
    await page.$eval(`#${id}`, (e) => { e.value = ""; });
    if (id === "date") await page.$eval("details", (d) => { d.open = true; });
    await page.type(`[data-testid=${id}]`, value);
    await page.keyboard.press("Tab");
  }
  // Ready, or other problems than the creator's: these are then the failure's message.
  await page.waitForFunction(() => !document.querySelector("[data-testid=download-pdb]").disabled ||
    !Array.from(document.querySelectorAll("[data-testid=problems] li")).some((li) => /creator/i.test(li.textContent)));
  assert.deepEqual(await page.$$eval("[data-testid=problems] li", (li) => li.map((l) => l.textContent)), []);
  assert.equal(await page.$eval("[data-testid=download-pdb]", (b) => b.disabled), false);

  // The table: a row a record, the texts as given, each photo's 1-bit preview.
  const rows = await page.$$eval("[data-testid=records] tbody tr", (trs) => trs.map((tr) =>
    Array.from(tr.querySelectorAll("td"), (td) => td.querySelector("canvas") ? "canvas" : td.textContent)));
  const lines = readFileSync(join(examples, "clients.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(rows.length, lines.length);
  rows.forEach((cells, i) => assert.deepEqual(cells, [String(lines[i].number), lines[i].name, lines[i].city, lines[i].phone,
                                                      "canvas"]));
  const previews = await page.$$eval("[data-testid=records] canvas", (canvases) => canvases.map((c) => {
    const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let black = 0;
    for (let i = 0; i < data.length; i += 4) black += data[i] === 0 ? 1 : 0;
    return [c.width, c.height, black, c.getAttribute("aria-label")];
  }));
  assert.equal(previews.length, lines.length);
  for (const [width, height, black, label] of previews) {
    assert.deepEqual([width, height], [32, 32]);
    assert.ok(black > 0 && black < 32 * 32, `${label}: ${black} black pixels`);
    assert.match(label, /photo of record \d+, 32 x 32 pixels/);
  }
  await shot("03-records");

  // The downloads, byte for byte the native tool's.
  await page.click("[data-testid=download-pdb]");
  const pdb = await waitForFile(join(downloads, "clients.pdb"));
  await page.click("[data-testid=download-c]");
  const c = await waitForFile(join(downloads, "clients.c"));
  assert.equal(firstDifference(new Uint8Array(pdb), new Uint8Array(readFileSync(join(nativeOut, "clients.pdb")))), null);
  assert.equal(firstDifference(new Uint8Array(c), new Uint8Array(readFileSync(join(nativeOut, "clients.c")))), null);
  await shot("04-downloaded");

  // The downloaded database opened again.
  await (await page.$("[data-testid=open]")).uploadFile(join(downloads, "clients.pdb"));
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=loaded-records] tbody tr").length > 0);
  const header = await page.$$eval("[data-testid=header] dd", (dd) => dd.map((d) => d.textContent));
  assert.deepEqual(header.slice(0, 4), ["Clients", "DATA", "ABCD", String(lines.length)]);
  assert.match(header[4], /^number \(number\), name \(text\), city \(text\), phone \(text\), photo \(bitmap\)$/);
  const loadedRows = await page.$$eval("[data-testid=loaded-records] tbody tr", (trs) => trs.map((tr) =>
    Array.from(tr.querySelectorAll("td"), (td) => td.querySelector("canvas") ? "canvas" : td.textContent)));
  assert.deepEqual(loadedRows, rows);
  await shot("05-opened-again");

  // Exported again as JSON Lines, as the tool dumps it: the database's names first, the
  // records as given, the photos without a file to name.
  await page.click("[data-testid=export-jsonl]");
  const exported = (await waitForFile(join(downloads, "clients.jsonl"))).toString("utf8").trim().split("\n")
    .map((l) => JSON.parse(l));
  assert.deepEqual(exported[0], { "#database": { name: "Clients", type: "DATA", creator: "ABCD" } });
  assert.deepEqual(exported.slice(1), lines.map((l) => ({ ...l, photo: { bitmap: null, width: 32, height: 32 } })));

  // A CSV: a number cell that is none, a short row and a long one, each named by line in
  // the tool's words (the rows past the long one are not read, as the tool reads none).
  const csv = join(folder, "table.csv");
  writeFileSync(csv, "id:number,name:text\n1,Ada\nx3,Cy\n4\n2,Bob,extra\n5,Dee\n");
  await (await page.$("[data-testid=input]")).uploadFile(csv);
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=problems] li").length >= 3);
  const csvProblems = await page.$$eval("[data-testid=problems] li", (li) => li.map((l) => l.textContent));
  assert.equal(csvProblems.length, 3, csvProblems.join("\n"));
  assert.match(csvProblems[0], /^table\.csv:3: field "id": "x3" is not a whole number/);
  assert.match(csvProblems[1], /^table\.csv:4: the row has 1 cell, the header names 2 columns/);
  assert.match(csvProblems[2], /^table\.csv:5: the row has at least 3 cells, the header names 2 columns$/);
  assert.equal(await page.$eval("[data-testid=download-pdb]", (b) => b.disabled), true);
  await shot("06-csv-problems");

  // A spreadsheet's CSV in Windows-1252 with NA for no value, read with those options and
  // kinds found from the rows; built, opened, exported as JSON Lines and given back with
  // empty name, type and creator: the dump's first line fills them, and the .pdb built from
  // it is the first one byte for byte.
  const sheet = join(folder, "sheet.csv");
  writeFileSync(sheet, Buffer.from([...Buffer.from("id,name,city\n1,M"), 0xfc, ...Buffer.from("ller,NA\n2,Ada,Paris\n")]));
  await page.select("[data-testid=encoding]", "windows-1252");
  await page.type("[data-testid=null]", "NA");
  await page.keyboard.press("Tab");
  await (await page.$("[data-testid=input]")).uploadFile(sheet);
  await page.waitForFunction(() => !document.querySelector("[data-testid=download-pdb]").disabled);
  const sheetRows = await page.$$eval("[data-testid=records] tbody tr", (trs) => trs.map((tr) =>
    Array.from(tr.querySelectorAll("td"), (td) => td.textContent)));
  assert.deepEqual(sheetRows, [["1", "Müller", ""], ["2", "Ada", "Paris"]]);
  await page.click("[data-testid=download-pdb]");
  const sheetPdb = await waitForFile(join(downloads, "sheet.pdb"));
  await (await page.$("[data-testid=open]")).uploadFile(join(downloads, "sheet.pdb"));
  await page.waitForFunction(() => /sheet\.pdb: 2 records/.test(document.querySelector("[data-testid=open-status]").textContent));
  await page.click("[data-testid=export-jsonl]");
  const dump = await waitForFile(join(downloads, "sheet.jsonl"));
  assert.equal(dump.toString("utf8").split("\n")[0], '{"#database":{"name":"Clients","type":"DATA","creator":"ABCD"}}');
  writeFileSync(join(folder, "again.jsonl"), dump);
  for (const id of ["name", "type", "creator"]) await page.$eval(`#${id}`, (e) => { e.value = ""; });
  await (await page.$("[data-testid=input]")).uploadFile(join(folder, "again.jsonl"));
  await page.waitForFunction(() => !document.querySelector("[data-testid=download-pdb]").disabled &&
    document.querySelector("[data-testid=creator]").value !== "");
  assert.deepEqual(await page.$$eval("[data-testid=name], [data-testid=type], [data-testid=creator]", (e) => e.map((i) => i.value)),
                   ["Clients", "DATA", "ABCD"]);
  await page.click("[data-testid=download-pdb]");
  const again = await waitForFile(join(downloads, "again.pdb"));
  assert.equal(firstDifference(new Uint8Array(again), new Uint8Array(sheetPdb)), null);
  await shot("07-round-trip");

  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, [], "the page reached for the network");
  t.diagnostic(`page load to library ready: ${loadTime} ms`);
});

test("the page reaches for nothing but itself", { skip, timeout: 60000 }, async (t) => {
  const browser = await launch(t);
  const page = await browser.newPage();
  const pageUrl = pathToFileURL(pagePath).href;
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  // The page's own policy stops a load before it is a request: each stopped one is counted too.
  await page.evaluateOnNewDocument(() => {
    window.blockedLoads = [];
    document.addEventListener("securitypolicyviolation", (e) => window.blockedLoads.push(e.blockedURI));
  });
  await page.goto(pageUrl);
  await page.waitForSelector("body[data-ready=true]", { timeout: 30000 });
  const photos = readdirSync(join(examples, "photos")).map((f) => join(examples, "photos", f));
  await (await page.$("[data-testid=input]")).uploadFile(join(examples, "clients.jsonl"), ...photos);
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=records] tbody tr").length > 0);
  assert.deepEqual(requests.filter((url) => url !== pageUrl && !url.startsWith("data:") && !url.startsWith("blob:")), []);
  assert.ok(requests.includes(pageUrl));
  assert.deepEqual(await page.evaluate(() => window.blockedLoads), []);
});
