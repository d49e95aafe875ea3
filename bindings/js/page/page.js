// page.js - the page quillforge.html: reads a CSV or JSON Lines file and its pictures,
// shows the records and their 1-bit previews and every problem a build would meet,
// builds the .pdb and the developer .c; opens a .pdb and exports it as JSON Lines or CSV.
// It runs in the same module script as the package (init, pictureToRGBA, ...), which the
// page is assembled with. The page parses its own inputs; every rule of the database is
// the library's.

const $ = (id) => document.getElementById(id);
const qfReady = init();
const state = { data: null, pictures: new Map(), built: null, baseName: "database", loaded: null, loadedName: "" };

// ---------------------------------------------------------------------------------------
// Reading the inputs

const decoder = new TextDecoder("utf-8", { fatal: true });

function baseName(fileName) {
  const slash = Math.max(fileName.lastIndexOf("/"), fileName.lastIndexOf("\\"));
  return fileName.slice(slash + 1);
}

function withoutExtension(fileName) {
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

function isDataFile(file) {
  return /\.(csv|tsv|jsonl|ndjson|json|txt)$/i.test(file.name);
}

// JSON Lines: a number is a number field, a string a text, {"bitmap": "file"} a picture.
function parseJsonLines(text, source) {
  const records = [], lines = [], problems = [];
  text.split(/\r?\n/).forEach((line, index) => {
    if (line.trim() === "") return;
    const where = `${source}:${index + 1}`;
    let value;
    try {
      value = JSON.parse(line);
    } catch (e) {
      problems.push(`${where}: not JSON: ${e.message}`);
      return;
    }
    if (!value || typeof value !== "object" || Array.isArray(value)) {
      problems.push(`${where}: a record is a JSON object`);
      return;
    }
    const record = {};
    for (const [key, v] of Object.entries(value)) {
      if (typeof v === "number" || typeof v === "string") record[key] = v;
      else if (v && typeof v === "object" && typeof v.bitmap === "string" && v.bitmap !== "") record[key] = { picture: v.bitmap };
      else problems.push(`${where}:${key}: a field is a number, a string or {"bitmap": "file"}`);
    }
    records.push(record);
    lines.push(index + 1);
  });
  return { records, lines, problems, fields: null };
}

// RFC 4180 cells; the delimiter is the one of comma, semicolon and tab that splits the header most.
function csvRows(text, delimiter) {
  const rows = [];
  let row = [], cell = "", quoted = false, wasQuoted = false, line = 1, rowLine = 1;
  for (let i = 0; i < text.length; ++i) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { cell += '"'; ++i; }
      else if (ch === '"') quoted = false;
      else { if (ch === "\n") ++line; cell += ch; }
    } else if (ch === '"' && cell === "") { quoted = true; wasQuoted = true; }
    else if (ch === delimiter) { row.push({ value: cell, quoted: wasQuoted }); cell = ""; wasQuoted = false; }
    else if (ch === "\n" || ch === "\r") {
      if (ch === "\r" && text[i + 1] === "\n") ++i;
      row.push({ value: cell, quoted: wasQuoted });
      if (!(row.length === 1 && row[0].value === "" && !row[0].quoted)) rows.push({ cells: row, line: rowLine });
      row = []; cell = ""; wasQuoted = false; rowLine = ++line;
    } else cell += ch;
  }
  if (cell !== "" || wasQuoted || row.length > 0) { row.push({ value: cell, quoted: wasQuoted }); rows.push({ cells: row, line: rowLine }); }
  return rows;
}

function parseCsv(text, source, untypedAs) {
  const firstLine = text.split(/\r?\n/, 1)[0];
  const delimiter = [",", ";", "\t"].reduce((best, d) => firstLine.split(d).length > firstLine.split(best).length ? d : best, ",");
  const rows = csvRows(text.replace(/^\uFEFF/, ""), delimiter);
  const problems = [];
  if (rows.length === 0) return { records: [], lines: [], problems: [`${source}: holds no header`], fields: [] };
  const header = rows.shift();
  const columns = header.cells.map(({ value }) => {
    const m = /^(.*):(number|text|bitmap)$/i.exec(value);
    return m ? { name: m[1], kind: m[2].toLowerCase(), typed: true } : { name: value, kind: null, typed: false };
  });
  for (const row of rows)
    if (row.cells.length !== columns.length)
      problems.push(`${source}:${row.line}: the row has ${row.cells.length} cells, the header names ${columns.length} columns`);
  // Untyped columns: numbers when every non-empty cell is a whole number that a field holds.
  columns.forEach((column, c) => {
    if (column.typed) return;
    const cells = rows.map((r) => r.cells[c]).filter((cell) => cell && (cell.value !== "" || cell.quoted));
    const numbers = untypedAs === "auto" && cells.length > 0 &&
      cells.every((cell) => /^\d{1,10}$/.test(cell.value) && Number(cell.value) <= 2147483647);
    column.kind = numbers ? "number" : "text";
  });
  const records = [], lines = [];
  for (const row of rows) {
    const record = {};
    row.cells.forEach((cell, c) => {
      const column = columns[c];
      if (!column || (cell.value === "" && !cell.quoted)) return; // an empty cell leaves the field out
      if (column.kind === "number") {
        if (/^\d+$/.test(cell.value)) record[column.name] = Number(cell.value);
        else problems.push(`${source}:${row.line}:${column.name}: "${cell.value}" is not a whole number (make the column text)`);
      } else if (column.kind === "bitmap") {
        if (cell.value !== "") record[column.name] = { picture: cell.value };
      } else record[column.name] = cell.value;
    });
    records.push(record);
    lines.push(row.line);
  }
  return { records, lines, problems, fields: columns.map((c) => [c.name, c.kind]) };
}

// ---------------------------------------------------------------------------------------
// Building

function pictureOptionsFromForm() {
  const rule = $("rule").value;
  return {
    rule: rule === "threshold" ? Number($("threshold").value) : rule,
    maxWidth: Number($("fit-width").value) || 0,
    maxHeight: Number($("fit-height").value) || 0,
    fit: $("fit-record").checked ? "record" : "box",
  };
}

function buildOptions() {
  const date = $("date").value.trim();
  return {
    date: date === "" ? undefined : /^\d+$/.test(date) ? Number(date) : NaN,
    name: $("name").value, type: $("type").value, creator: $("creator").value,
    errors: $("errors").value, pictures: pictureOptionsFromForm(), fields: state.data?.fields ?? undefined,
    source: true,
  };
}

// The records with each picture path replaced by the bytes of the file of that name.
function recordsWithPictures(problems) {
  const { records, lines, source } = state.data;
  return records.map((record, i) => {
    const out = {};
    for (const [key, value] of Object.entries(record)) {
      if (value && typeof value === "object" && "picture" in value) {
        const bytes = state.pictures.get(baseName(value.picture));
        if (bytes) out[key] = bytes;
        else problems.push(`${source}:${lines[i]}:${key}: the picture "${value.picture}" was not given: ` +
                           `choose it with the data file`);
      } else out[key] = value;
    }
    return out;
  });
}

async function refresh() {
  const qf = await qfReady;
  state.built = null;
  $("download-pdb").disabled = $("download-c").disabled = true;
  if (!state.data) return;
  const problems = [...state.data.problems];
  const records = recordsWithPictures(problems);
  const options = buildOptions();
  let loaded = null;
  try {
    for (const p of qf.check(options, records)) {
      const line = state.data.lines[p.record - 1];
      problems.push(`${state.data.source}:${line ?? p.record}:${p.field ?? ""}${p.field ? ": " : " "}${p.text}`);
    }
    if (problems.length === 0) {
      state.built = qf.build(options, records);
      loaded = qf.load(state.built.pdb);
    }
  } catch (e) {
    problems.push(`${state.data.source}: ${e.text || e.message}`);
  }
  try {
    showProblems(problems);
    showRecords($("records"), state.data.records, loaded ? loaded.records : previewsAlone(qf, records, options));
    if (state.built) {
      $("download-pdb").disabled = $("download-c").disabled = false;
      setStatus("status", `${records.length} ${records.length === 1 ? "record" : "records"}, ready: ` +
                `${state.built.pdb.length} bytes.`);
    } else {
      setStatus("status", `${problems.length} ${problems.length === 1 ? "problem" : "problems"}: nothing to download yet.`);
    }
  } finally {
    loaded?.close();
  }
}

// Where the whole build fails, each picture's preview from a build of that picture alone
// (with the same options; the room of its own record may shrink it further in the real one).
function previewsAlone(qf, records, options) {
  return state.data.records.map((record, i) => {
    const out = { ...record };
    for (const [key, value] of Object.entries(record)) {
      if (!(value && typeof value === "object" && "picture" in value) || !(records[i][key] instanceof Uint8Array)) continue;
      try {
        const db = qf.load(qf.build({ name: "Preview", type: "PREV", creator: "QFPV", pictures: options.pictures },
                                    [{ [key]: records[i][key] }]).pdb);
        try { out[key] = db.records[0][key]; } finally { db.close(); }
      } catch { /* no preview: the problems list says why */ }
    }
    return out;
  });
}

function setStatus(id, text) {
  $(id).textContent = text;
}

function showProblems(problems) {
  const list = $("problems");
  list.replaceChildren(...problems.slice(0, 100).map((p) => Object.assign(document.createElement("li"), { textContent: p })));
  if (problems.length > 100)
    list.append(Object.assign(document.createElement("li"), { textContent: `and ${problems.length - 100} more` }));
}

function previewCanvas(picture, label) {
  const canvas = document.createElement("canvas");
  const { width, height, data } = pictureToRGBA(picture);
  canvas.width = width;
  canvas.height = height;
  canvas.getContext("2d").putImageData(new ImageData(data, width, height), 0, 0);
  canvas.setAttribute("role", "img");
  canvas.setAttribute("aria-label", `${label}, ${width} x ${height} pixels`);
  canvas.className = "preview";
  canvas.style.width = `${width * 2}px`;
  return canvas;
}

// A table of records; where stored records are given (the database built and read back),
// pictures show as the database holds them.
function showRecords(table, records, stored) {
  const names = [];
  for (const r of stored ?? records) for (const k of Object.keys(r)) if (!names.includes(k)) names.push(k);
  const head = document.createElement("tr");
  head.append(...["#", ...names].map((n) => Object.assign(document.createElement("th"), { textContent: n, scope: "col" })));
  table.tHead.replaceChildren(head);
  table.tBodies[0].replaceChildren(...(stored ?? records).map((record, i) => {
    const tr = document.createElement("tr");
    const th = Object.assign(document.createElement("th"), { textContent: String(i + 1), scope: "row" });
    tr.append(th);
    for (const name of names) {
      const td = document.createElement("td");
      const value = record[name];
      if (value && typeof value === "object" && "rows" in value) td.append(previewCanvas(value, `${name} of record ${i + 1}`));
      else if (value && typeof value === "object" && "picture" in value) td.textContent = value.picture;
      else if (value !== undefined) td.textContent = String(value);
      tr.append(td);
    }
    return tr;
  }));
}

function download(bytes, fileName, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = Object.assign(document.createElement("a"), { href: url, download: fileName });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// ---------------------------------------------------------------------------------------
// Opening a database

function showLoaded(db) {
  const header = $("header");
  const rows = [["Name", db.name], ["Type", db.type], ["Creator", db.creator], ["Records", db.recordCount],
                ["Fields", db.fields.map((f) => `${f.name} (${f.kind ?? "unknown"})`).join(", ")],
                ["Attributes", db.attributes], ["Version", db.version],
                ["Created", palmDate(db.created)], ["Modified", palmDate(db.modified)]];
  header.replaceChildren(...rows.flatMap(([k, v]) => [Object.assign(document.createElement("dt"), { textContent: k }),
                                                       Object.assign(document.createElement("dd"), { textContent: String(v) })]));
  showRecords($("loaded"), db.records, db.records);
}

// Palm OS seconds since 1904 (the handheld's local time) as a date and time.
function palmDate(seconds) {
  if (!seconds) return "never";
  return new Date((seconds - 2082844800) * 1000).toISOString().replace("T", " ").replace(/\.\d+Z$/, "");
}

// Pictures have no file to name here: {"bitmap": null}, as the tool's dump writes them without
// a folder for images.
function jsonLinesOf(db) {
  return db.records.map((r) => `${JSON.stringify(Object.fromEntries(Object.entries(r).map(
    ([k, v]) => [k, v && typeof v === "object" ? { bitmap: null } : v])))}\n`).join("");
}

function csvOf(db) {
  const quote = (s) => (/[",\r\n]/.test(s) || s === "" ? `"${s.replaceAll('"', '""')}"` : s);
  const fields = db.fields.filter((f) => f.kind);
  const lines = [fields.map((f) => quote(`${f.name}:${f.kind}`)).join(",")];
  for (const r of db.records)
    lines.push(fields.map((f) => (r[f.name] === undefined || f.kind === "bitmap" ? "" : quote(String(r[f.name])))).join(","));
  return `${lines.join("\r\n")}\r\n`;
}

async function openDatabase(file) {
  const qf = await qfReady;
  const bytes = new Uint8Array(await file.arrayBuffer());
  state.loaded = null;
  $("export-jsonl").disabled = $("export-csv").disabled = true;
  let db;
  try {
    db = qf.load(bytes);
  } catch (e) {
    let what = "";
    try { what = ` ${qf.probe(bytes).text}`; } catch { /* the probe's own refusal adds nothing */ }
    setStatus("open-status", `${file.name}: ${e.text || e.message}.${what}`);
    $("header").replaceChildren();
    showRecords($("loaded"), [], []);
    return;
  }
  try {
    showLoaded(db);
    state.loaded = { name: db.name, type: db.type, creator: db.creator, fields: db.fields, records: db.records };
    state.loadedName = withoutExtension(file.name);
    $("export-jsonl").disabled = $("export-csv").disabled = false;
    setStatus("open-status", `${file.name}: ${db.recordCount} ${db.recordCount === 1 ? "record" : "records"}.`);
  } finally {
    db.close();
  }
}

// ---------------------------------------------------------------------------------------
// Wiring

async function takeFiles(files) {
  const list = Array.from(files);
  const pdbs = list.filter((f) => /\.(pdb|prc)$/i.test(f.name));
  const data = list.filter(isDataFile);
  for (const f of list.filter((f) => !pdbs.includes(f) && !data.includes(f)))
    state.pictures.set(f.name, new Uint8Array(await f.arrayBuffer()));
  if (pdbs.length > 0) await openDatabase(pdbs[0]);
  if (data.length > 0) {
    const file = data[0];
    let text;
    try {
      text = decoder.decode(await file.arrayBuffer());
    } catch {
      state.data = { records: [], lines: [], fields: null, source: file.name,
                     problems: [`${file.name}: is not UTF-8 text (save it as UTF-8)`] };
      return refresh();
    }
    const parsed = /\.(csv|tsv)$/i.test(file.name) ? parseCsv(text, file.name, $("types").value)
      : parseJsonLines(text, file.name);
    state.data = { ...parsed, source: file.name };
    state.baseName = withoutExtension(file.name);
    if (!$("name").value) $("name").value = state.baseName.slice(0, 31);
  }
  if (state.data) await refresh();
}

// The threshold counts only under its rule.
const syncThreshold = () => { $("threshold").disabled = $("rule").value !== "threshold"; };
$("rule").addEventListener("change", syncThreshold);
syncThreshold();
$("input").addEventListener("change", (e) => { takeFiles(e.target.files); });
$("open").addEventListener("change", (e) => { if (e.target.files[0]) openDatabase(e.target.files[0]); });
for (const id of ["name", "type", "creator", "date", "rule", "threshold", "fit-width", "fit-height", "fit-record", "errors"])
  $(id).addEventListener("change", () => { refresh(); });
$("types").addEventListener("change", () => { if (state.data) setStatus("status", "Choose the data file again to read it with the new column kinds."); });
$("download-pdb").addEventListener("click", () => {
  if (state.built) download(state.built.pdb, `${state.baseName}.pdb`, "application/vnd.palm");
});
$("download-c").addEventListener("click", () => {
  if (state.built) download(Uint8Array.from(state.built.c, (ch) => ch.charCodeAt(0)), `${state.baseName}.c`, "text/x-c");
});
$("export-jsonl").addEventListener("click", () => {
  if (state.loaded) download(new TextEncoder().encode(jsonLinesOf(state.loaded)), `${state.loadedName}.jsonl`, "application/jsonl");
});
$("export-csv").addEventListener("click", () => {
  if (state.loaded) download(new TextEncoder().encode(csvOf(state.loaded)), `${state.loadedName}.csv`, "text/csv");
});
const drop = document.body;
drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("dragging"); });
drop.addEventListener("dragleave", () => drop.classList.remove("dragging"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  drop.classList.remove("dragging");
  takeFiles(e.dataTransfer.files);
});
qfReady.then(() => { document.body.dataset.ready = "true"; },
             (e) => setStatus("status", `The library did not load: ${e.message}`));
