// quillforge - build and read Palm OS database files (.pdb) in Node and in browsers, through
// the Quillforge library compiled to WebAssembly.
//
//   import { init } from "quillforge";
//   const qf = await init();
//   const { pdb, c } = qf.build({ name: "Clients", type: "DATA", creator: "ABCD", source: true },
//                               [{ number: 1, name: "Ada Lovelace", photo: imageData }]);
//   const db = qf.load(pdb);
//   db.records[0].name;   // "Ada Lovelace"
//   db.close();
//
// Every rule is the library's: this file converts JavaScript values to the exports'
// arguments and their answers back, and turns a failing answer into a QuillforgeError
// that carries the code, the code's meaning and the library's own explanation. Texts cross
// the exports as UTF-8 (the library's UTF-8 mode); files live in the module's in-memory
// file system while an export reads or writes them.
import createQuillforgeModule from "./quillforge-module.js";
export { readInput, formatForName, listProblems, dumpJsonLines, dumpCsv } from "./inputs.js";

// ---------------------------------------------------------------------------------------
// Errors

export class QuillforgeError extends Error {
  constructor(message, { code = null, meaning = "", text = "", exportName = null, detail = "" } = {}) {
    super(message);
    this.name = new.target.name;
    this.code = code; // the library's result code (null: a refusal of this package)
    this.meaning = meaning; // the code's meaning, from the library's table
    this.text = text; // the library's explanation (PDBgetLastError)
    this.export = exportName; // the export that answered
    this.detail = detail; // what the package was doing
  }
}
export class ModeError extends QuillforgeError {}
export class DatabaseBusyError extends ModeError {}
export class ArgumentError extends QuillforgeError {}
export class FieldError extends ArgumentError {}
export class TextError extends ArgumentError {}
export class BitmapError extends ArgumentError {}
export class PictureFitError extends BitmapError {}
export class LimitError extends QuillforgeError {}
export class FileError extends QuillforgeError {}
export class FormatError extends QuillforgeError {}
export class NotFoundError extends QuillforgeError {}
export class HotSyncError extends QuillforgeError {}

const ERROR_BY_CODE = new Map([
  [1, FileError], [11, FileError], [13, FileError], [43, FileError],
  [2, ArgumentError], [3, ArgumentError], [4, ArgumentError], [40, ArgumentError],
  [6, LimitError],
  [7, FieldError], [8, FieldError], [9, FieldError], [10, FieldError], [25, FieldError],
  [26, BitmapError], [41, PictureFitError],
  [38, TextError], [39, TextError],
  [16, FormatError], [19, FormatError], [36, FormatError],
  [17, NotFoundError], [18, NotFoundError], [32, NotFoundError], [35, NotFoundError], [37, NotFoundError],
  [42, NotFoundError],
  [20, DatabaseBusyError], [21, ModeError], [22, ModeError], [23, ModeError], [24, ModeError], [33, ModeError],
  [28, HotSyncError], [29, HotSyncError], [30, HotSyncError], [31, HotSyncError],
]);

/** The error class for a result code. */
export function errorClass(code) {
  return ERROR_BY_CODE.get(code) ?? QuillforgeError;
}

// ---------------------------------------------------------------------------------------
// Values of the exports (quillforge.h)

const QF_TEXT_UTF8 = 1;
const UNMAPPABLE = { refuse: 0, replace: 1, transliterate: 2 };
const KIND = { number: 1, text: 2, bitmap: 3 };
const QF_PICTURE_DITHER = -1;
const FIT = { box: 0, record: 1 };
const PROBE_KINDS = [null, "quillforge", "empty", "resource", "other", "damaged", "not-palm", "no-records"];
const E_BUFFER = 34;

/** What build() does with pictures unless told otherwise: the tool's defaults (dithered,
 * fitted into the handheld's 160 x 160 screen, then shrunk to fit the record). */
export const PICTURE_DEFAULTS = Object.freeze({ rule: "dither", maxWidth: 160, maxHeight: 160, fit: "record" });

const isNode = typeof process === "object" && process !== null && typeof process.versions?.node === "string";

// ---------------------------------------------------------------------------------------
// Memory: texts and buffers handed to the exports

class Scratch {
  // Allocations for one call, freed together.
  constructor(m) {
    this.m = m;
    this.pointers = [];
  }
  alloc(size) {
    const p = this.m._malloc(Math.max(size, 1));
    if (!p) throw new QuillforgeError(`cannot allocate ${size} bytes in the module's memory`);
    this.pointers.push(p);
    return p;
  }
  text(value) {
    const bytes = utf8(String(value ?? ""));
    const p = this.alloc(bytes.length + 1);
    this.m.HEAPU8.set(bytes, p);
    this.m.HEAPU8[p + bytes.length] = 0;
    return p;
  }
  bytes(data) {
    const p = this.alloc(data.length);
    this.m.HEAPU8.set(data, p);
    return p;
  }
  free() {
    for (const p of this.pointers) this.m._free(p);
    this.pointers.length = 0;
  }
}

const encoder = new TextEncoder();

// True when a string has no lone surrogate (Node 18 lacks String.prototype.isWellFormed).
function isWellFormed(s) {
  return typeof s.isWellFormed === "function" ? s.isWellFormed() : !/[\uD800-\uDFFF]/.test(s);
}

// A string's UTF-8 bytes. A lone surrogate has no UTF-8 form: it goes as the three bytes
// its code would take (ED A0 80 to ED BF BF), which the library refuses as ill-formed UTF-8
// naming the byte, rather than being replaced here without a word.
function utf8(s) {
  if (isWellFormed(s)) return encoder.encode(s);
  const out = [];
  for (let i = 0; i < s.length; ++i) {
    const u = s.charCodeAt(i);
    const next = s.charCodeAt(i + 1);
    if (u >= 0xd800 && u <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
      out.push(...encoder.encode(s.slice(i, i + 2)));
      ++i;
    } else if (u >= 0xd800 && u <= 0xdfff) out.push(0xe0 | (u >> 12), 0x80 | ((u >> 6) & 0x3f), 0x80 | (u & 0x3f));
    else out.push(...encoder.encode(s[i]));
  }
  return Uint8Array.from(out);
}

function checkInteger(value, what, min, max) {
  if (typeof value !== "number" || !Number.isInteger(value) || value < min || value > max)
    throw new ArgumentError(`${what}: ${String(value)} is not a whole number from ${min} to ${max}`);
  return value;
}

function pictureRule(rule) {
  if (rule === "dither") return QF_PICTURE_DITHER;
  if (rule === "black") return 0;
  if (typeof rule === "number" && Number.isInteger(rule) && rule >= 0 && rule <= 255) return rule;
  throw new ArgumentError(`pictures.rule: ${String(rule)} is not "dither", "black" or a threshold from 0 to 255`);
}

function pictureOptions(options) {
  const o = { ...PICTURE_DEFAULTS, ...(options ?? {}) };
  if (o.fit !== "box" && o.fit !== "record")
    throw new ArgumentError(`pictures.fit: ${String(o.fit)} is not "box" or "record"`);
  return {
    rule: pictureRule(o.rule),
    maxWidth: checkInteger(o.maxWidth ?? 0, "pictures.maxWidth", 0, 0x7fffffff),
    maxHeight: checkInteger(o.maxHeight ?? 0, "pictures.maxHeight", 0, 0x7fffffff),
    fit: FIT[o.fit],
  };
}

// The pixels of an ImageData, a {width, height, data} of RGBA bytes, or one with
// channels 1 (grey), 3 (RGB) or 4 (RGBA).
function pixelsOf(value) {
  const { width, height, data } = value;
  const channels = value.channels ?? 4;
  if (!(data instanceof Uint8Array || data instanceof Uint8ClampedArray))
    throw new ArgumentError("a picture's data must be a Uint8Array or Uint8ClampedArray of pixels");
  checkInteger(width, "picture width", 1, 0x7fffffff);
  checkInteger(height, "picture height", 1, 0x7fffffff);
  if (![1, 3, 4].includes(channels)) throw new ArgumentError(`a picture has 1, 3 or 4 channels, not ${channels}`);
  const stride = width * channels;
  if (data.length < stride * height)
    throw new ArgumentError(`a ${width} x ${height} picture of ${channels} channels needs ${stride * height} bytes, ` +
                            `its data holds ${data.length}`);
  return { width, height, channels, stride, data };
}

/** The kind of a value for build(): "number", "text", "bitmap", or null for one that is not
 * a field value. */
export function kindOf(value) {
  if (typeof value === "number") return "number";
  if (typeof value === "string") return "text";
  if (value instanceof Uint8Array) return "bitmap";
  if (value && typeof value === "object" && (value.bmp instanceof Uint8Array || "data" in value)) return "bitmap";
  return null;
}

/** A picture of a loaded database ({width, height, rowBytes, rows}) as RGBA pixels, black and
 * white: {width, height, data}, ready for an ImageData. */
export function pictureToRGBA(picture) {
  const { width, height, rowBytes, rows } = picture;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const at = y * rowBytes + (x >> 3);
      const black = at < rows.length && (rows[at] & (0x80 >> (x & 7))) !== 0;
      const o = (y * width + x) * 4;
      const v = black ? 0 : 255;
      data[o] = data[o + 1] = data[o + 2] = v;
      data[o + 3] = 255;
    }
  return { width, height, data };
}

// ---------------------------------------------------------------------------------------
// Files in Node

async function nodeFs() {
  return import("node:fs");
}

// Writes path the safe way: a unique temporary beside it, created exclusively, flushed to
// disk and renamed over it, then the folder flushed. A failure removes the temporary and
// leaves path as it was.
async function replaceFile(path, data) {
  const fs = await nodeFs();
  const { dirname, basename, join } = await import("node:path");
  const { randomBytes } = await import("node:crypto");
  let mode = 0o666;
  try {
    const st = fs.statSync(path);
    if (!st.isFile()) throw new FileError(`cannot write ${path}: it is not a regular file`);
    mode = st.mode & 0o7777;
  } catch (e) {
    if (e instanceof QuillforgeError) throw e;
    if (e.code !== "ENOENT") throw new FileError(`cannot write ${path}: ${e.message}`);
  }
  const folder = dirname(path);
  const temporary = join(folder, `.${basename(path)}.${randomBytes(6).toString("hex")}.qftmp`);
  let fd;
  try {
    fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL |
                                (fs.constants.O_NOFOLLOW ?? 0), mode);
  } catch (e) {
    throw new FileError(`cannot write ${path}: ${e.message}`);
  }
  try {
    fs.fchmodSync(fd, mode);
    fs.writeSync(fd, data);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = undefined;
    fs.renameSync(temporary, path);
  } catch (e) {
    if (fd !== undefined) fs.closeSync(fd);
    try { fs.unlinkSync(temporary); } catch { /* already gone */ }
    throw new FileError(`cannot write ${path}: ${e.message}`);
  }
  try {
    const dir = fs.openSync(folder, "r");
    try { fs.fsyncSync(dir); } finally { fs.closeSync(dir); }
  } catch { /* a folder that cannot be flushed: the rename stands */ }
}

// ---------------------------------------------------------------------------------------
// The library

const BUILD_BASE = "/quillforge/build/database";
const OUTPUT_ROOT = "/quillforge/output";
const PICTURE_FILE = "/quillforge/build/picture";
const LOAD_FILE = "/quillforge/load/database.pdb";
const PROBE_FILE = "/quillforge/probe/file";

class Library {
  constructor(m) {
    this.m = m;
    this.current = null; // the open Build or Database
    this.names = new Map(); // field names of the build in progress: name -> text in memory
    this.ids = new Map(); // field names of the build in progress: name -> the library's ID
    this.valuePointer = 0;
    this.valueSize = 0;
    this.batchPointer = 0; // PDBaddColumns's arguments
    this.batchSize = 0;
    // Runs of records through PDBaddColumns and records read by whole columns; false
    // adds and reads every record on its own (the same files, records and errors).
    this.columns = true;
    for (const folder of ["/quillforge", "/quillforge/build", "/quillforge/load", "/quillforge/probe"]) m.FS.mkdir(folder);
    // Batch host: the converter's message becomes the add's last-error text, nothing is shown.
    m._PDBsetMessages(0);
  }

  lastError() {
    const m = this.m;
    const s = new Scratch(m);
    try {
      let size = 512;
      for (;;) {
        const p = s.alloc(size);
        const length = m._PDBgetLastError(p, size);
        if (length < size) return m.UTF8ToString(p, length);
        size = length + 1;
      }
    } finally {
      s.free();
    }
  }

  resultText(code) {
    const text = this.text((p, n, l) => this.m._PDBgetResultText(code, p, n, l));
    return text.code === 0 ? text.value : "";
  }

  // The error for a failing answer; read before any other export runs.
  fail(exportName, code, detailOrMaker) {
    const detail = typeof detailOrMaker === "function" ? detailOrMaker() : detailOrMaker;
    const text = this.lastError();
    const meaning = this.resultText(code);
    let message = `${exportName} answered ${code}${meaning ? ` (${meaning})` : ""}`;
    if (text) message += `: ${text}`;
    if (detail) message = `${detail}: ${message}`;
    const Kind = errorClass(code);
    return new Kind(message, { code, meaning, text, exportName, detail });
  }

  expect(code, exportName, detail) {
    if (code !== 0) throw this.fail(exportName, code, detail);
  }

  // A text out of a caller-buffer export call(p, size, lengthPointer): {code, value}; a
  // buffer too small is grown once to the length the library gives.
  text(call, first = 256) {
    const m = this.m;
    const s = new Scratch(m);
    try {
      const lengthPointer = s.alloc(4);
      let size = first;
      for (let attempt = 0; attempt < 3; ++attempt) {
        const p = s.alloc(size);
        m.HEAP32[lengthPointer >> 2] = -1;
        const code = call(p, size, lengthPointer);
        const length = m.HEAP32[lengthPointer >> 2];
        if (code === 0) return { code, value: m.UTF8ToString(p, length >= 0 ? length : undefined) };
        if (code !== E_BUFFER || length < size) return { code, value: "" };
        size = length + 1;
      }
      return { code: E_BUFFER, value: "" };
    } finally {
      s.free();
    }
  }

  setTexts(errors) {
    const policy = UNMAPPABLE[errors ?? "refuse"];
    if (policy === undefined)
      throw new ArgumentError(`errors: ${String(errors)} is not "refuse", "replace" or "transliterate"`);
    this.expect(this.m._PDBsetTextEncoding(QF_TEXT_UTF8, policy), "PDBsetTextEncoding", "choosing UTF-8 texts");
  }

  claim(what) {
    if (this.current)
      throw new DatabaseBusyError(`cannot open ${what}: this instance holds one database at a time, and ` +
                                  `${this.current.describe()} is still open (close it first)`, { code: 20 });
  }

  // ---- building ------------------------------------------------------------------------

  // Runs a whole build; check: true lists every problem instead of stopping at the first
  // and writes nothing.
  build(options, records, check, base = BUILD_BASE) {
    const o = options ?? {};
    if (!Array.isArray(records) && !(records && typeof records[Symbol.iterator] === "function"))
      throw new ArgumentError("records must be an array (or iterable) of objects");
    const pictures = pictureOptions(o.pictures);
    let date = null;
    if (o.date !== undefined && o.date !== null) {
      if (o.date instanceof Date) date = Math.floor(o.date.getTime() / 1000);
      else date = checkInteger(o.date, "date (seconds since 1970)", 0, 0xffffffff - 2082844800);
    }
    this.claim(`a build of ${o.name ?? "a database"}`);
    const m = this.m;
    const problems = [];
    const s = new Scratch(m);
    // A folder of its own: what the library writes into it is the build's output.
    const folder = base.slice(0, base.lastIndexOf("/"));
    makeFolders(m.FS, folder);
    const written = [];
    this.setTexts(o.errors);
    this.expect(m._PDBopen(s.text(base), s.text(o.creator), s.text(o.type), s.text(o.name)), "PDBopen",
                "starting the build");
    this.current = { describe: () => `the build of ${o.name ?? "a database"}` };
    try {
      // Fields defined up front, in the order given: IDs and kinds as the caller fixes them.
      let first = null;
      for (const entry of o.fields ?? []) {
        const [name, kind] = Array.isArray(entry) ? entry : [entry?.name, entry?.kind];
        if (KIND[kind] === undefined)
          throw new ArgumentError(`fields: ${JSON.stringify(name)} has the kind ${JSON.stringify(kind)}, ` +
                                  `not "number", "text" or "bitmap"`);
        this.expect(m._PDBdefineField(s.text(name), KIND[kind]), "PDBdefineField", `defining the field ${JSON.stringify(name)}`);
        first ??= String(name);
      }
      // One record through the field adds: its names and values when it went in without
      // a problem, else null.
      const add = (record, number) => {
        const before = problems.length;
        let fields = null;
        try {
          fields = this.addRecord(record, number, pictures, first, check ? problems : null);
        } catch (e) {
          if (!check || !(e instanceof QuillforgeError)) throw e;
          problems.push(problemOf(e, number, null));
        }
        first ??= firstKey(record);
        return problems.length === before ? fields : null;
      };
      const batch = this.columns ? new RecordBatch(this, add) : null;
      let number = 0;
      try {
        for (const record of records) {
          ++number;
          if (batch === null) {
            add(record, number);
          } else if (!batch.take(record, number)) {
            batch.flush();
            const fields = add(record, number);
            if (fields) batch.learn(fields);
          }
        }
      } catch (e) {
        // The iterable (or a record's own getter) failed: the records before go in first,
        // as they would have one by one, and a refusal among them is the error then.
        batch?.flush();
        throw e;
      }
      batch?.flush();
      if (check) return { problems, replaced: m._PDBgetReplacedCount() };
      if (date === null) m._unsetenv(s.text("SOURCE_DATE_EPOCH"));
      else m._setenv(s.text("SOURCE_DATE_EPOCH"), s.text(String(date)), 1);
      let pdbPath, cPath;
      try {
        this.expect(m._PDBbuild(), "PDBbuild", "writing the database");
        pdbPath = newFile(m.FS, folder, written);
        if (o.source) {
          this.expect(m._PDBcDevelopper(), "PDBcDevelopper", "writing the developer source");
          cPath = newFile(m.FS, folder, written);
        }
      } finally {
        m._unsetenv(s.text("SOURCE_DATE_EPOCH"));
      }
      const pdb = m.FS.readFile(pdbPath);
      const cBytes = cPath === undefined ? undefined : m.FS.readFile(cPath);
      return { pdb, pdbPath, cBytes, cPath, c: cBytes === undefined ? undefined : latin1(cBytes),
               replaced: m._PDBgetReplacedCount() };
    } finally {
      m._PDBclose();
      this.current = null;
      s.free();
      this.releaseBuildMemory();
      for (const name of [...written, PICTURE_FILE]) {
        try { m.FS.unlink(name); } catch { /* not written */ }
      }
    }
  }

  // Adds record number's fields and the record; answers its [name, value]s (the field
  // with ID 0 first).
  addRecord(record, number, pictures, first, problems) {
    if (!record || typeof record !== "object")
      throw new ArgumentError(`record ${number}: a record is an object of field names and values`);
    const fields = fieldsOf(record);
    if (fields.length === 0) throw new ArgumentError(`record ${number}: the record has no field`);
    // The field with ID 0 begins a record: it goes first, the others in the record's order.
    const firstName = first ?? String(fields[0][0]);
    const at = fields.findIndex(([n]) => String(n) === firstName);
    const found = at >= 0 ? at : fields.findIndex(([n]) => String(n).toLowerCase() === firstName.toLowerCase());
    if (found > 0) fields.unshift(...fields.splice(found, 1));
    if (found < 0 && first !== null) {
      // Without the field that begins every record the library refuses each field: one
      // refusal says so, with its answer to the first field.
      const [name, value] = fields[0];
      const what = `the record has no field ${JSON.stringify(firstName)}, the field with ID 0 (the first field of the ` +
        `input), which begins every record; field ${JSON.stringify(String(name))} cannot be added without it`;
      try {
        this.addField(String(name), value, number, pictures);
      } catch (e) {
        if (!(e instanceof QuillforgeError)) throw e;
        const error = new FieldError(`record ${number}: ${what}: ${e.message}`,
                                     { code: e.code, meaning: e.meaning, text: e.text, exportName: e.export, detail: `record ${number}` });
        error.reason = what;
        throw error;
      }
      throw this.fail("PDBaddRecord", this.m._PDBaddRecord(), `record ${number}`);
    }
    const before = problems?.length ?? 0;
    const seen = new Set();
    for (const [key, value] of fields) {
      const name = String(key);
      try {
        // A field the record names twice, in any spelling the library folds alike, is refused.
        const id = this.fieldId(name);
        if (id !== null && seen.has(id))
          throw new FieldError(`record ${number}, field ${JSON.stringify(name)}: the field is given twice in this record`,
                               { detail: `record ${number}`, text: "the field is given twice in this record" });
        if (id !== null) seen.add(id);
        this.addField(name, value, number, pictures);
        if (id === null) { const added = this.fieldId(name); if (added !== null) seen.add(added); }
      } catch (e) {
        if (!problems || !(e instanceof QuillforgeError)) throw e;
        problems.push(problemOf(e, number, name));
      }
    }
    const code = this.m._PDBaddRecord();
    // In a check, a record whose fields were refused may have nothing pending: said already.
    if (code !== 0 && !(problems && problems.length > before && code === 6))
      throw this.fail("PDBaddRecord", code, `record ${number}`);
    return fields;
  }

  addField(name, value, number, pictures) {
    const m = this.m;
    const s = new Scratch(m);
    // Named only when something fails: a build of many records adds many fields.
    const where = () => `record ${number}, field ${JSON.stringify(name)}`;
    try {
      const n = this.cachedName(name);
      switch (kindOf(value)) {
        case "number":
          // A C int carries it; the library judges the rest (a negative number is refused).
          if (!Number.isInteger(value) || value < -0x80000000 || value > 0x7fffffff)
            throw new FieldError(`${where()}: ${value} is not a whole number that a 32-bit int holds`, { detail: where() });
          return this.expect(m._PDBaddNumField(n, value), "PDBaddNumField", where);
        case "text":
          return this.expect(m._PDBaddStrField(n, this.valueText(value)), "PDBaddStrField", where);
        case "bitmap":
          if (value instanceof Uint8Array || value.bmp instanceof Uint8Array) {
            // A picture file: BMP, PNG, JPEG, GIF or PGM/PPM, decoded by the library; {bmp}
            // stores a Windows bitmap exactly as PDBaddBmpField does (pure black only, no scaling).
            m.FS.writeFile(PICTURE_FILE, value instanceof Uint8Array ? value : value.bmp);
            try {
              if (value instanceof Uint8Array)
                return this.expect(m._PDBaddPictureField(n, s.text(PICTURE_FILE), pictures.maxWidth, pictures.maxHeight,
                                                         pictures.rule, pictures.fit), "PDBaddPictureField", where);
              return this.expect(m._PDBaddBmpField(n, s.text(PICTURE_FILE)), "PDBaddBmpField", where);
            } finally {
              m.FS.unlink(PICTURE_FILE);
            }
          } else {
            const p = pixelsOf(value);
            return this.expect(m._PDBaddPixelField(n, p.width, p.height, p.channels, p.stride, s.bytes(p.data),
                                                   pictures.maxWidth, pictures.maxHeight, pictures.rule, pictures.fit),
                               "PDBaddPixelField", where);
          }
        default:
          throw new FieldError(`${where()}: a value is a number, a string, a picture ({width, height, data}, ImageData) ` +
                               `or a picture file (Uint8Array), not ${value === null ? "null" : typeof value}`,
                               { detail: where() });
      }
    } finally {
      s.free();
    }
  }

  // The ID the library gives a name of the build, or null for a name it does not know yet.
  fieldId(name) {
    const known = this.ids.get(name);
    if (known !== undefined) return known;
    const s = new Scratch(this.m);
    try {
      const out = s.alloc(4);
      if (this.m._PDBgetFieldID(this.cachedName(name), out) !== 0) return null;
      const id = this.m.HEAP32[out >> 2];
      this.ids.set(name, id);
      return id;
    } finally {
      s.free();
    }
  }

  // A field name's text in the module's memory, kept for the build.
  cachedName(name) {
    let p = this.names.get(name);
    if (p === undefined) {
      const bytes = utf8(String(name));
      p = this.m._malloc(bytes.length + 1);
      if (!p) throw new QuillforgeError("cannot allocate a field name in the module's memory");
      this.m.HEAPU8.set(bytes, p);
      this.m.HEAPU8[p + bytes.length] = 0;
      this.names.set(name, p);
    }
    return p;
  }

  // A value's text in one buffer of the build, grown as needed; valid until the next call.
  valueText(value) {
    const bytes = utf8(value);
    if (bytes.length + 1 > this.valueSize) {
      if (this.valuePointer) this.m._free(this.valuePointer);
      this.valueSize = Math.max(bytes.length + 1, 256, this.valueSize * 2);
      this.valuePointer = this.m._malloc(this.valueSize);
      if (!this.valuePointer) {
        this.valueSize = 0;
        throw new QuillforgeError("cannot allocate a text in the module's memory");
      }
    }
    this.m.HEAPU8.set(bytes, this.valuePointer);
    this.m.HEAPU8[this.valuePointer + bytes.length] = 0;
    return this.valuePointer;
  }

  // The memory of one PDBaddColumns call's arguments, kept for the build.
  batchMemory(size) {
    if (size > this.batchSize) {
      if (this.batchPointer) this.m._free(this.batchPointer);
      this.batchSize = 0;
      this.batchPointer = this.m._malloc(size);
      if (!this.batchPointer) throw new QuillforgeError(`cannot allocate ${size} bytes in the module's memory`);
      this.batchSize = size;
    }
    return this.batchPointer;
  }

  releaseBuildMemory() {
    if (this.batchPointer) this.m._free(this.batchPointer);
    this.batchPointer = 0;
    this.batchSize = 0;
    for (const p of this.names.values()) this.m._free(p);
    this.names.clear();
    this.ids.clear();
    if (this.valuePointer) this.m._free(this.valuePointer);
    this.valuePointer = 0;
    this.valueSize = 0;
  }

  // ---- reading -------------------------------------------------------------------------

  load(bytes, errors) {
    this.claim("a database");
    const m = this.m;
    this.setTexts(errors);
    m.FS.writeFile(LOAD_FILE, bytes);
    const s = new Scratch(m);
    try {
      this.expect(m._PDBload(s.text(LOAD_FILE)), "PDBload", "loading the database");
    } catch (e) {
      m.FS.unlink(LOAD_FILE);
      throw e;
    } finally {
      s.free();
    }
    try {
      return new Database(this);
    } catch (e) {
      // A database that cannot be read whole is closed again: the instance is free for
      // the next build or load.
      m._PDBclose();
      this.current = null;
      m.FS.unlink(LOAD_FILE);
      throw e;
    }
  }

  users() {
    const m = this.m;
    const count = m._PDBgetUserCount();
    const out = [];
    const s = new Scratch(m);
    try {
      const size = 4096;
      const [name, install, backup] = [s.alloc(size), s.alloc(size), s.alloc(size)];
      for (let index = 0; index < Math.max(count, 1); ++index) {
        const code = m._PDBgetUserInfoEx(index, name, size, install, size, backup, size);
        if (code !== 0) throw this.fail("PDBgetUserInfoEx", code, `HotSync user ${index}`);
        out.push({ index, name: m.UTF8ToString(name), installFolder: m.UTF8ToString(install),
                   backupFolder: m.UTF8ToString(backup) });
      }
      return out;
    } finally {
      s.free();
    }
  }

  probe(bytes) {
    const m = this.m;
    m.FS.writeFile(PROBE_FILE, bytes);
    const s = new Scratch(m);
    try {
      const kindPointer = s.alloc(4);
      const path = s.text(PROBE_FILE);
      const text = this.text((p, n, l) => m._PDBprobeFile(path, kindPointer, p, n, l));
      if (text.code !== 0) throw this.fail("PDBprobeFile", text.code, "probing the file");
      const kind = m.HEAP32[kindPointer >> 2];
      return { kind: PROBE_KINDS[kind] ?? "unknown", text: text.value };
    } finally {
      s.free();
      m.FS.unlink(PROBE_FILE);
    }
  }
}

function makeFolders(FS, folder) {
  let path = "";
  for (const part of folder.split("/").filter(Boolean)) {
    path += `/${part}`;
    try { FS.mkdir(path); } catch { /* there already */ }
  }
}

// The one file of folder not yet in written (the file an export has just written): its path.
function newFile(FS, folder, written) {
  const found = FS.readdir(folder).map((n) => `${folder}/${n}`)
    .filter((p) => !written.includes(p) && FS.isFile(FS.stat(p).mode));
  if (found.length !== 1) throw new QuillforgeError(`the library wrote ${found.length} files where one was expected`);
  written.push(found[0]);
  return found[0];
}

// A record's names and values in its order: an object's, or a Map's (which keeps every
// key in the order given, integer-like names too).
function fieldsOf(record) {
  return record instanceof Map ? [...record] : Object.entries(record);
}

function firstKey(record) {
  if (record instanceof Map) return record.size > 0 ? String(record.keys().next().value) : null;
  return record && typeof record === "object" ? (Object.keys(record)[0] ?? null) : null;
}

function problemOf(error, record, field) {
  return { record, field, code: error.code, meaning: error.meaning, export: error.export, reason: error.reason ?? null,
           text: error.text || error.message, message: error.message };
}

function latin1(bytes) {
  // The developer source is Windows-1252 text; its bytes as characters 0 to 255.
  let out = "";
  for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return out;
}

// ---------------------------------------------------------------------------------------
// Building many records in one call

// Records gathered before one PDBaddColumns call, and the most a record's entries can
// take (the library's 5,121-byte record, 3 bytes of head per entry, at most 8 digit bytes
// for a number).
const BATCH_RECORDS = 4096;
const RECORD_BYTES = 5121;
const ENTRY_HEAD = 3;
const NUMBER_BYTES = 8;
const FIELD_IDS = 160; // a database holds fields 0 to 159

// Runs of records added through PDBaddColumns instead of an export for each field and one
// for each record. A record goes into the run when each of its names was added before,
// spelled the same, by a record that went in without a problem, each value is of the kind
// that name took then (a number from 0 to 2,147,483,647 or a string), the field with ID 0
// comes first and the IDs rise; a field the record leaves out is left out of its column.
// Every other record goes through add(), the run before it added first, so the records
// go to the library in their order. The run's values are copied out of the records as
// they are taken (an iterable may reuse its objects) and its texts written once as UTF-8.
// A run the library refuses is added again record by record, so that the refusal is
// add()'s own, naming the record and field.
class RecordBatch {
  constructor(library, add) {
    this.library = library;
    this.add = add; // add(record, number): the one-record path
    this.known = new Map(); // name as spelled -> its column
    this.columns = []; // {id, numeric, values: Int32Array, offsets: Int32Array, raw: [], names: []}
    this.byId = [];
    this.count = 0;
    this.firstNumber = 0;
    this.texts = new Uint8Array(1 << 16);
    this.used = 0; // bytes of texts
    // The shape of the last record taken: its names and their columns, so that a run of
    // records of one shape needs no look-up per name.
    this.shapeNames = [];
    this.shapeColumns = [];
  }

  // Learns the names of a record that add() took without a problem: its [name, value]s.
  learn(fields) {
    for (const [key, value] of fields) {
      if (typeof key !== "string" || this.known.has(key)) continue;
      const numeric = typeof value === "number";
      if (!numeric && typeof value !== "string") continue;
      const id = this.library.ids.get(key);
      if (id === undefined || id < 0 || id >= FIELD_IDS) continue;
      let column = this.byId[id];
      if (column === undefined) {
        column = { id, numeric, values: new Int32Array(BATCH_RECORDS), offsets: new Int32Array(BATCH_RECORDS).fill(-1),
                   raw: new Array(BATCH_RECORDS), names: new Array(BATCH_RECORDS), taken: false };
        this.byId[id] = column;
        this.columns.push(column);
      }
      if (column.numeric === numeric) this.known.set(key, column);
    }
  }

  // Takes record number into the run: false when it is not for the run (nothing taken).
  take(record, number) {
    if (this.known.size === 0 || !record || typeof record !== "object") return false;
    let names, isMap = false;
    if (record instanceof Map) {
      isMap = true;
      names = [...record.keys()];
    } else {
      names = Object.keys(record);
    }
    const n = names.length;
    if (n === 0) return false;
    if (this.count === BATCH_RECORDS) this.flush();
    // The columns of the names: those of the last shape when the names are the same.
    const shapeNames = this.shapeNames;
    let columns = this.shapeColumns;
    let same = n === shapeNames.length;
    for (let c = 0; same && c < n; ++c) same = names[c] === shapeNames[c];
    if (!same) {
      columns = new Array(n);
      let id = -1;
      for (let c = 0; c < n; ++c) {
        const column = typeof names[c] === "string" ? this.known.get(names[c]) : undefined;
        if (column === undefined || column.id <= id || (c === 0 && column.id !== 0)) return false;
        id = column.id;
        columns[c] = column;
      }
      this.shapeNames = names;
      this.shapeColumns = columns;
    }
    const i = this.count;
    const start = this.used;
    let size = 0;
    for (let c = 0; c < n; ++c) {
      const column = columns[c];
      const value = isMap ? record.get(names[c]) : record[names[c]];
      if (column.numeric) {
        if (typeof value !== "number" || !(value >= 0 && value <= 0x7fffffff) || !Number.isInteger(value)) {
          return this.undo(columns, c, i, start);
        }
        column.values[i] = value;
        column.offsets[i] = 0;
        size += ENTRY_HEAD + NUMBER_BYTES;
      } else {
        if (typeof value !== "string") return this.undo(columns, c, i, start);
        const at = this.used;
        const bytes = this.text(value);
        if (bytes < 0) return this.undo(columns, c, i, start);
        column.offsets[i] = at;
        size += ENTRY_HEAD + bytes;
      }
      column.raw[i] = value;
      column.names[i] = names[c];
      column.taken = true;
    }
    // A record that may pass the library's limit goes through add(), which names it.
    if (size > RECORD_BYTES) return this.undo(columns, n, i, start);
    if (i === 0) this.firstNumber = number;
    this.count = i + 1;
    return true;
  }

  // Undoes the first c values of a record not taken after all: false.
  undo(columns, c, i, start) {
    for (let k = 0; k < c; ++k) columns[k].offsets[i] = -1;
    this.used = start;
    return false;
  }

  // Writes value's UTF-8 bytes and a NUL at the end of the texts: their count, or -1 for
  // a string with a lone surrogate (add() hands the library its bytes, which it refuses).
  text(value) {
    const length = value.length;
    if (this.used + 3 * length + 1 > this.texts.length) {
      const grown = new Uint8Array(Math.max(this.texts.length * 2, this.used + 3 * length + 1));
      grown.set(this.texts.subarray(0, this.used));
      this.texts = grown;
    }
    const texts = this.texts;
    let at = this.used;
    if (length <= 32) {
      // Short ASCII texts byte by byte: less than one TextEncoder call costs.
      let k = 0;
      for (; k < length; ++k) {
        const code = value.charCodeAt(k);
        if (code >= 0x80) break;
        texts[at + k] = code;
      }
      if (k === length) {
        texts[at + length] = 0;
        this.used = at + length + 1;
        return length;
      }
    }
    if (!isWellFormed(value)) return -1;
    const { written } = encoder.encodeInto(value, texts.subarray(at));
    texts[at + written] = 0;
    this.used = at + written + 1;
    return written;
  }

  // Adds the run to the library, and empties it.
  flush() {
    const count = this.count;
    if (count === 0) return;
    const library = this.library;
    const m = library.m;
    const taken = this.columns.filter((c) => c.taken).sort((a, b) => a.id - b.id);
    const columnCount = taken.length;
    const cells = columnCount * count;
    const size = 4 * columnCount + 8 * cells + this.used;
    const base = library.batchMemory(size);
    const ids = base, values = ids + 4 * columnCount, offsets = values + 4 * cells, texts = offsets + 4 * cells;
    const heap32 = m.HEAP32;
    taken.forEach((column, c) => {
      heap32[(ids >> 2) + c] = column.id;
      heap32.set(column.values.subarray(0, count), (values >> 2) + c * count);
      heap32.set(column.offsets.subarray(0, count), (offsets >> 2) + c * count);
    });
    m.HEAPU8.set(this.texts.subarray(0, this.used), texts);
    const code = m._PDBaddColumns(count, columnCount, ids, values, offsets, texts, this.used);
    // Emptied before any record is added again, so that add() finds the run empty.
    const records = code === 0 ? null : this.records(taken, count);
    const firstNumber = this.firstNumber;
    for (const column of taken) {
      column.offsets.fill(-1, 0, count);
      column.raw.fill(undefined, 0, count);
      column.names.fill(undefined, 0, count);
      column.taken = false;
    }
    this.count = 0;
    this.used = 0;
    if (records) records.forEach((record, i) => this.add(record, firstNumber + i));
  }

  // The run's records again, as add() takes them: each a Map of its names and values in
  // their order.
  records(taken, count) {
    const out = [];
    for (let i = 0; i < count; ++i) {
      const record = new Map();
      for (const column of taken) if (column.offsets[i] !== -1) record.set(column.names[i], column.raw[i]);
      out.push(record);
    }
    return out;
  }
}

// ---------------------------------------------------------------------------------------
// Reading the records of a loaded database

// Records read by whole columns at a time.
const READ_RECORDS = 8192;
const columnTexts = new TextDecoder("utf-8", { ignoreBOM: true });

// A record object from entries in stored order: the first entry of a field is its value,
// entries whose ID is no field are left out.
function recordOf(entries) {
  const record = {};
  for (const { field, value } of entries) {
    if (field.name === null || field.name in record) continue;
    record[field.name] = value;
  }
  return record;
}

// Reads records through one set of buffers in the module's memory (free() releases them).
// All records: each field's first entries in many records at once (PDBgetNumColumn,
// PDBgetStrColumn), and per record only the field ID of each entry, which gives the
// record's key order; a record that names a field twice, or one whose entry the column
// does not hold, is read entry by entry instead, as is every record of a block whose
// column the library refuses (a damaged entry), so that its error is the entry's own.
class RecordReader {
  constructor(db) {
    this.db = db;
    this.library = db.library;
    this.m = db.library.m;
    this.out = 0;
    this.text = 0;
    this.textSize = 0;
    this.column = 0;
    this.columnSize = 0;
    this.out = this.alloc(8);
    this.textSize = 1024;
    this.text = this.alloc(this.textSize);
  }

  alloc(size) {
    const p = this.m._malloc(size);
    if (!p) throw new QuillforgeError(`cannot allocate ${size} bytes in the module's memory`);
    return p;
  }

  free() {
    for (const p of [this.out, this.text, this.column]) if (p) this.m._free(p);
    this.out = this.text = this.column = 0;
  }

  // The text buffer, at least size bytes.
  textRoom(size) {
    if (size <= this.textSize) return;
    this.m._free(this.text);
    this.text = 0;
    this.textSize = 0;
    this.text = this.alloc(size);
    this.textSize = size;
  }

  /** Records 1 to count as objects. */
  records(count) {
    const out = new Array(count);
    const fields = this.db.fields;
    this.seen = new Int32Array(fields.length);
    for (let first = 1; first <= count; first += READ_RECORDS) {
      const n = Math.min(READ_RECORDS, count - first + 1);
      const columns = this.library.columns ? this.columns(first, n) : null;
      for (let number = first; number < first + n; ++number)
        out[number - 1] = (columns && this.fromColumns(number, number - first, columns)) ??
          recordOf(this.entries(number));
    }
    return out;
  }

  // The number and text columns of count records from first, by field ID ({values,
  // present} or {texts}), or null when the library refuses one.
  columns(first, count) {
    const m = this.m;
    const fields = this.db.fields;
    const columns = new Array(fields.length);
    const size = count * 9;
    if (size > this.columnSize) {
      if (this.column) m._free(this.column);
      this.column = 0;
      this.columnSize = 0;
      this.column = this.alloc(size);
      this.columnSize = size;
    }
    const numbers = this.column, marks = numbers + 4 * count;
    for (const { id, kind } of fields) {
      if (kind === "number") {
        if (m._PDBgetNumColumn(id, first, count, numbers, marks) !== 0) return null;
        columns[id] = { values: m.HEAP32.slice(numbers >> 2, (numbers >> 2) + count),
                        present: m.HEAPU8.slice(marks, marks + count) };
      } else if (kind === "text") {
        const texts = this.textColumn(id, first, count, numbers);
        if (texts === null) return null;
        columns[id] = { texts };
      }
    }
    return columns;
  }

  // Field id's texts in count records from first (undefined where a record holds none),
  // or null when the library refuses the column. offsets: room for count offsets.
  textColumn(id, first, count, offsets) {
    const m = this.m;
    let code = 0;
    for (let attempt = 0; attempt < 2; ++attempt) {
      m.HEAP32[this.out >> 2] = -1;
      code = m._PDBgetStrColumn(id, first, count, this.text, this.textSize, offsets, this.out);
      const length = m.HEAP32[this.out >> 2];
      if (code === E_BUFFER && length > this.textSize) this.textRoom(length);
      else break;
    }
    if (code !== 0) return null;
    const used = m.HEAP32[this.out >> 2];
    const at = m.HEAP32.subarray(offsets >> 2, (offsets >> 2) + count);
    const texts = new Array(count);
    let present = 0;
    for (let i = 0; i < count; ++i) if (at[i] !== -1) ++present;
    // Every text at once and cut at the NULs; a text that holds a NUL of its own is cut
    // short there, as UTF8ToString does with each.
    const pieces = columnTexts.decode(m.HEAPU8.subarray(this.text, this.text + used)).split("\0");
    if (pieces.length === present + 1) {
      for (let i = 0, k = 0; i < count; ++i) if (at[i] !== -1) texts[i] = pieces[k++];
    } else {
      for (let i = 0; i < count; ++i) if (at[i] !== -1) texts[i] = m.UTF8ToString(this.text + at[i]);
    }
    return texts;
  }

  // Record number (index i of the columns) as an object, or null to read it entry by
  // entry.
  fromColumns(number, i, columns) {
    const { library, m, out, seen } = this;
    const fields = this.db.fields;
    // The failures named only when they happen: no text is made for each call.
    let code = m._PDBgetRecord(number);
    if (code !== 0) throw library.fail("PDBgetRecord", code, `record ${number}`);
    code = m._PDBgetEntryCount(out);
    if (code !== 0) throw library.fail("PDBgetEntryCount", code, `record ${number}`);
    const count = m.HEAP32[out >> 2];
    const record = {};
    for (let index = 0; index < count; ++index) {
      code = m._PDBgetEntryFieldID(index, out);
      if (code !== 0) throw library.fail("PDBgetEntryFieldID", code, `record ${number}, entry ${index}`);
      const id = m.HEAP32[out >> 2];
      const field = fields[id];
      if (!field || field.kind === null) continue;
      if (seen[id] === number) return null;
      seen[id] = number;
      let value;
      if (field.kind === "number") {
        const column = columns[id];
        if (!column.present[i]) return null;
        value = column.values[i];
      } else if (field.kind === "text") {
        value = columns[id].texts[i];
        if (value === undefined) return null;
      } else {
        value = this.db.picture(index, `record ${number}, field ${JSON.stringify(field.name)}`);
      }
      if (!(field.name in record)) record[field.name] = value;
    }
    return record;
  }

  /** Record number's entries in stored order, as Database.entries answers them. */
  entries(number) {
    const { library, m, out } = this;
    const fields = this.db.fields;
    library.expect(m._PDBgetRecord(number), "PDBgetRecord", `record ${number}`);
    library.expect(m._PDBgetEntryCount(out), "PDBgetEntryCount", `record ${number}`);
    const count = m.HEAP32[out >> 2];
    const entries = [];
    for (let index = 0; index < count; ++index) {
      library.expect(m._PDBgetEntryFieldID(index, out), "PDBgetEntryFieldID", `record ${number}, entry ${index}`);
      const id = m.HEAP32[out >> 2];
      const field = fields[id];
      if (!field || field.kind === null) {
        entries.push({ field: { id, name: null, kind: null }, value: null });
        continue;
      }
      const where = `record ${number}, field ${JSON.stringify(field.name)}`;
      let value;
      if (field.kind === "number") {
        library.expect(m._PDBgetEntryNumField(index, out), "PDBgetEntryNumField", where);
        value = m.HEAP32[out >> 2];
      } else if (field.kind === "text") {
        value = this.entryText(index, where);
      } else {
        value = this.db.picture(index, where);
      }
      entries.push({ field, value });
    }
    return entries;
  }

  // Entry index's text, in the text buffer (grown to the length the library gives).
  entryText(index, where) {
    const { library, m, out } = this;
    const length = out + 4;
    for (let attempt = 0; attempt < 3; ++attempt) {
      m.HEAP32[length >> 2] = -1;
      const code = m._PDBgetEntryStrField(index, this.text, this.textSize, length);
      const needed = m.HEAP32[length >> 2];
      if (code === 0) return m.UTF8ToString(this.text, needed >= 0 ? needed : undefined);
      if (code !== E_BUFFER || needed < this.textSize) throw library.fail("PDBgetEntryStrField", code, where);
      this.textRoom(needed + 1);
    }
    throw library.fail("PDBgetEntryStrField", E_BUFFER, where);
  }
}

// ---------------------------------------------------------------------------------------
// A loaded database

const KIND_NAMES = ["number", "text", "bitmap"];

class Database {
  constructor(library) {
    this.library = library;
    library.current = this;
    const m = library.m;
    const s = new Scratch(m);
    try {
      const header = (call, what) => {
        const t = library.text(call);
        library.expect(t.code, what, "reading the header");
        return t.value;
      };
      this.name = header((p, n, l) => m._PDBgetDbName(p, n, l), "PDBgetDbName");
      this.type = header((p, n, l) => m._PDBgetDbType(p, n, l), "PDBgetDbType");
      this.creator = header((p, n, l) => m._PDBgetDbCreator(p, n, l), "PDBgetDbCreator");
      const value = s.alloc(4);
      const int = (call, what) => {
        library.expect(call(value), what, "reading the header");
        return m.HEAP32[value >> 2];
      };
      const uint = (call, what) => {
        library.expect(call(value), what, "reading the header");
        return m.HEAPU32[value >> 2];
      };
      this.attributes = int((p) => m._PDBgetDbAttributes(p), "PDBgetDbAttributes");
      this.version = int((p) => m._PDBgetDbVersion(p), "PDBgetDbVersion");
      // Seconds since 1904-01-01 in the handheld's local time, as the header stores them.
      this.created = uint((p) => m._PDBgetDbCreationDate(p), "PDBgetDbCreationDate");
      this.modified = uint((p) => m._PDBgetDbModificationDate(p), "PDBgetDbModificationDate");
      this.backedUp = uint((p) => m._PDBgetDbBackupDate(p), "PDBgetDbBackupDate");
      this.modificationNumber = uint((p) => m._PDBgetDbModificationNumber(p), "PDBgetDbModificationNumber");
      this.fields = [];
      const count = m._PDBgetFieldCount();
      for (let id = 0; id < count; ++id) {
        const t = library.text((p, n, l) => m._PDBgetFieldNameWithID(id, p, n, l));
        library.expect(t.code, "PDBgetFieldNameWithID", `field ${id}`);
        const kind = m._PDBgetIsNumFieldWithID(id) === 1 ? "number"
          : m._PDBgetIsStrFieldWithID(id) === 1 ? "text"
            : m._PDBgetIsBmpFieldWithID(id) === 1 ? "bitmap" : null;
        this.fields.push({ id, name: t.value, kind });
      }
      this.recordCount = Math.max(m._PDBgetRecordCount() - 1, 0);
      const reader = new RecordReader(this);
      try {
        this.records = reader.records(this.recordCount);
      } finally {
        reader.free();
      }
    } finally {
      s.free();
    }
  }

  describe() {
    return `the loaded database ${JSON.stringify(this.name)}`;
  }

  check() {
    if (this.library.current !== this) throw new ModeError(`${this.describe()} is closed`);
  }

  /** Record number's field entries (1 to recordCount) in stored order, duplicates
   * included: {field, value}. An entry whose ID is no field comes as a field of that ID
   * with name and kind null and value null. */
  entries(number) {
    this.check();
    const reader = new RecordReader(this);
    try {
      return reader.entries(number);
    } finally {
      reader.free();
    }
  }

  picture(index, where) {
    const library = this.library;
    const m = library.m;
    const s = new Scratch(m);
    try {
      const sizes = s.alloc(12);
      let size = 4096;
      for (let attempt = 0; attempt < 3; ++attempt) {
        const buffer = s.alloc(size);
        const code = m._PDBgetEntryBmpField(index, sizes, sizes + 4, sizes + 8, buffer, size);
        const [width, height, rowBytes] = m.HEAP32.subarray(sizes >> 2, (sizes >> 2) + 3);
        if (code === 0) return { width, height, rowBytes, rows: m.HEAPU8.slice(buffer, buffer + rowBytes * height) };
        if (code !== E_BUFFER || rowBytes * height <= size) throw library.fail("PDBgetEntryBmpField", code, where);
        size = rowBytes * height;
      }
      throw library.fail("PDBgetEntryBmpField", E_BUFFER, where);
    } finally {
      s.free();
    }
  }

  /** Releases the database; the instance can then build or load another. */
  close() {
    if (this.library.current !== this) return;
    this.library.m._PDBclose();
    this.library.current = null;
    try { this.library.m.FS.unlink(LOAD_FILE); } catch { /* gone */ }
  }
}

// ---------------------------------------------------------------------------------------
// The face

class Quillforge {
  constructor(m) {
    this.library = new Library(m);
    const v = m._PDBgetVersion();
    /** The library's version, "major.minor.patch". */
    this.version = `${Math.floor(v / 10000)}.${Math.floor(v / 100) % 100}.${v % 100}`;
  }

  /** Builds a database from records: {pdb: Uint8Array, c: string | undefined}. With
   * options.output (Node) the files are written there too, the safe way, and the answer is
   * a promise: output is the file name as PDBopen takes it (its extension becomes ".pdb",
   * and ".c" for the source). */
  build(options, records) {
    if (options?.output === undefined) {
      const r = this.library.build(options, records, false);
      return { pdb: r.pdb, c: r.c, replaced: r.replaced };
    }
    if (!isNode) throw new ArgumentError("output: paths are for Node; in a browser use the bytes answered");
    return (async () => {
      const { basename, dirname, join, resolve } = await import("node:path");
      const output = resolve(String(options.output));
      // The library writes under the output's own file name into a folder of the module,
      // so that its rules name the files (".pdb", ".c"); they are then copied beside it.
      const r = this.library.build(options, records, false, `${OUTPUT_ROOT}/${basename(output)}`);
      const path = join(dirname(output), basename(r.pdbPath));
      const sourcePath = r.cPath === undefined ? undefined : join(dirname(output), basename(r.cPath));
      await replaceFile(path, r.pdb);
      if (sourcePath !== undefined) await replaceFile(sourcePath, r.cBytes);
      return { pdb: r.pdb, c: r.c, replaced: r.replaced, path, sourcePath };
    })();
  }

  /** Every problem a build of these records would meet, none written: [{record, field,
   * code, text, message}] (record from 1; field null for the record as a whole). */
  check(options, records) {
    return this.library.build(options, records, true).problems;
  }

  /** Loads a database from its bytes (or, in Node, a path: then the answer is a promise). */
  load(source, options) {
    if (typeof source === "string") {
      if (!isNode) throw new ArgumentError("a path can be loaded in Node only; in a browser give the file's bytes");
      return nodeFs().then((fs) => this.library.load(readNodeFile(fs, source), options?.errors));
    }
    return this.library.load(toBytes(source), options?.errors);
  }

  /** What a file is (the library's probe): {kind, text}; kind is "quillforge", "empty",
   * "resource", "other", "damaged", "not-palm" or "no-records". */
  probe(source) {
    if (typeof source === "string") {
      if (!isNode) throw new ArgumentError("a path can be probed in Node only; in a browser give the file's bytes");
      return nodeFs().then((fs) => this.library.probe(readNodeFile(fs, source)));
    }
    return this.library.probe(toBytes(source));
  }

  /** The HotSync users of Palm Desktop. The module has no Palm Desktop to ask: it raises
   * HotSyncError (code 28), as the library does on a machine without it. */
  users() {
    return this.library.users();
  }

  /** The meaning of a result code, from the library's table. */
  resultText(code) {
    return this.library.resultText(code);
  }
}

function readNodeFile(fs, path) {
  try {
    return new Uint8Array(fs.readFileSync(path));
  } catch (e) {
    throw new FileError(`cannot read ${path}: ${e.message}`, { detail: path });
  }
}

function toBytes(source) {
  if (source instanceof Uint8Array) return source;
  if (source instanceof ArrayBuffer) return new Uint8Array(source);
  if (ArrayBuffer.isView(source)) return new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
  throw new ArgumentError("a file is given as a Uint8Array or ArrayBuffer of its bytes");
}

/** Loads the library (a new instance with its own memory and its one database). */
export async function init() {
  const m = await createQuillforgeModule({ print: () => {}, printErr: () => {} });
  return new Quillforge(m);
}
