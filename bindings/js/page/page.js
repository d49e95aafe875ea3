// page.js - the page quillforge.html: reads a CSV or JSON Lines file and its pictures,
// shows the records and their 1-bit previews and every problem a build would meet,
// builds the .pdb and the developer .c; opens a .pdb and exports it as JSON Lines or CSV.
// It runs in the same module script as the package (init, pictureToRGBA, ...), which the
// page is assembled with. The inputs are read by the package's readInput as the tool reads
// them, with the tool's options and defaults; every rule of the database is the library's.

const $ = (id) => document.getElementById(id);
const qfReady = init();
const state = { dataFile: null, data: null, pictures: new Map(), built: null, baseName: "database", loaded: null,
                loadedName: "", filledFromFile: {} };

// ---------------------------------------------------------------------------------------
// Reading the inputs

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

// The input options of the form, as the tool's --delimiter, --null, --types, --encoding
// and --skip-comments give them.
function inputOptionsFromForm(source) {
  const format = formatForName(source);
  const nulls = $("null").value.split(",").map((t) => t.trim()).filter((t) => t !== "");
  return {
    source, format,
    delimiter: format === "csv" && $("delimiter").value !== "" ? $("delimiter").value : undefined,
    nulls, types: $("types").value.trim() || "auto",
    encoding: format === "csv" ? $("encoding").value : "utf-8",
    skipComments: $("skip-comments").checked,
  };
}

// The data file read again with the form's options: the records, the fields a CSV header
// defines up front, and the names a dump's first line gives (filling empty boxes).
function readData() {
  const { file, bytes } = state.dataFile;
  const input = readInput(bytes, inputOptionsFromForm(file.name));
  state.data = { ...input, source: file.name };
  for (const key of ["name", "type", "creator"])
    if (input.names[key] && (!$(key).value || state.filledFromFile[key] === $(key).value)) {
      $(key).value = input.names[key];
      state.filledFromFile[key] = input.names[key];
    }
}

// ---------------------------------------------------------------------------------------
// Building

// The picture options of the form, as the tool's --dither, --threshold N|P% and
// --fit WxH|none give them; a problem's text for a value it cannot take.
function pictureOptionsFromForm(problems) {
  let rule = "dither";
  if ($("rule").value === "threshold") {
    const m = /^(\d{1,3})(%?)$/.exec($("threshold").value.trim());
    const n = m ? Number(m[1]) : NaN;
    if (!m || n > (m[2] ? 100 : 255)) problems.push(`a threshold is 0 to 255 or 0% to 100%: "${$("threshold").value}"`);
    else rule = m[2] ? Math.floor((n * 255 + 50) / 100) : n;
  }
  const fit = $("fit").value.trim();
  if (fit === "none") return { rule, maxWidth: 0, maxHeight: 0, fit: "box" };
  const box = /^(\d{1,5})x(\d{1,5})$/.exec(fit);
  const [w, h] = box ? [Number(box[1]), Number(box[2])] : [0, 0];
  if (!box || w < 1 || h < 1 || w > 65535 || h > 65535) {
    problems.push(`a box is WxH (as 160x160) or none: "${fit}"`);
    return { rule, maxWidth: 160, maxHeight: 160, fit: "record" };
  }
  return { rule, maxWidth: w, maxHeight: h, fit: "record" };
}

function buildOptions(problems) {
  const date = $("date").value.trim();
  return {
    date: date === "" ? undefined : /^\d+$/.test(date) ? Number(date) : NaN,
    name: $("name").value, type: $("type").value, creator: $("creator").value,
    errors: $("errors").value, pictures: pictureOptionsFromForm(problems), fields: state.data?.fields ?? undefined,
    source: true,
  };
}

// The records with each picture path replaced by the bytes of the file of that name.
function recordsWithPictures(problems) {
  const { records, source } = state.data;
  return records.map(({ line, values }) => {
    const out = new Map();
    for (const [key, value] of values) {
      if (value && typeof value === "object" && "picture" in value) {
        const bytes = state.pictures.get(baseName(value.picture));
        if (bytes) out.set(key, bytes);
        else problems.push(`${source}:${line}: field "${key}": the picture "${value.picture}" was not given: ` +
                           `choose it with the data file`);
      } else out.set(key, value);
    }
    return out;
  });
}

async function refresh() {
  const qf = await qfReady;
  state.built = null;
  $("download-pdb").disabled = $("download-c").disabled = true;
  if (!state.data) return;
  const formProblems = [];
  const options = buildOptions(formProblems);
  const pictureProblems = [];
  const records = recordsWithPictures(pictureProblems);
  let loaded = null;
  let problems = formProblems;
  try {
    const input = { ...state.data, problems: [...state.data.problems, ...pictureProblems] };
    problems = [...formProblems, ...listProblems(input, qf.check(options, records), state.data.source)];
    if (records.length === 0 && problems.length === 0) problems.push(`${state.data.source}: holds no record`);
    if (problems.length === 0) {
      state.built = qf.build(options, records);
      loaded = qf.load(state.built.pdb);
    }
  } catch (e) {
    problems.push(`${state.data.source}: ${e.text || e.message}`);
  }
  try {
    showProblems(problems);
    const given = state.data.records.map(({ values }) => Object.fromEntries(values));
    showRecords($("records"), given, loaded ? loaded.records : previewsAlone(qf, given, records, options));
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
function previewsAlone(qf, given, records, options) {
  return given.map((record, i) => {
    const out = { ...record };
    for (const [key, value] of Object.entries(record)) {
      const bytes = records[i].get(key);
      if (!(value && typeof value === "object" && "picture" in value) || !(bytes instanceof Uint8Array)) continue;
      try {
        const db = qf.load(qf.build({ name: "Preview", type: "PREV", creator: "QFPV", pictures: options.pictures },
                                    [{ [key]: bytes }]).pdb);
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
    state.dataFile = { file, bytes: new Uint8Array(await file.arrayBuffer()) };
    state.baseName = withoutExtension(file.name);
    readData();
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
for (const id of ["name", "type", "creator", "date", "rule", "threshold", "fit", "errors"])
  $(id).addEventListener("change", () => { refresh(); });
// The input options read the data file again.
for (const id of ["encoding", "delimiter", "types", "null", "skip-comments"])
  $(id).addEventListener("change", () => { if (state.dataFile) { readData(); refresh(); } });
$("download-pdb").addEventListener("click", () => {
  if (state.built) download(state.built.pdb, `${state.baseName}.pdb`, "application/vnd.palm");
});
$("download-c").addEventListener("click", () => {
  if (state.built) download(Uint8Array.from(state.built.c, (ch) => ch.charCodeAt(0)), `${state.baseName}.c`, "text/x-c");
});
$("export-jsonl").addEventListener("click", () => {
  if (state.loaded) download(new TextEncoder().encode(dumpJsonLines(state.loaded)), `${state.loadedName}.jsonl`, "application/jsonl");
});
$("export-csv").addEventListener("click", () => {
  if (state.loaded) download(new TextEncoder().encode(dumpCsv(state.loaded)), `${state.loadedName}.csv`, "text/csv");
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
