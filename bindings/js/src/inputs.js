// inputs.js - the records of a CSV or JSON Lines file, read as the quillforge tool reads
// them, and a loaded database written back as the tool's dump writes it.
//
//   const input = readInput(bytes, { source: "clients.csv", nulls: ["NA"] });
//   input.names;     // {name, type, creator} from a dump's first line ("" where none)
//   input.fields;    // a CSV header's columns as [[name, kind]], defined up front; null for JSON Lines
//   input.records;   // [{line, values: Map(name -> number | string | {picture: path})}]
//   input.problems;  // ["clients.csv:3: field \"age\": ..."], in the tool's words
//
// CSV: RFC 4180 cells with the delimiter given or found from the header (comma, semicolon
// or tab, whichever splits it into typed columns); a header of name:number, name:text and
// name:bitmap columns, or one that names no kinds, whose columns get them from `types`
// ("auto": a column is numeric when every cell it holds is a whole number from 0 to
// 2,147,483,647, else text; or "name:kind,..."). An empty cell, and an unquoted one that
// `nulls` names, leaves the field out; "" is an empty text. A row with fewer or more
// cells than the header is refused. UTF-8 by default (a byte order mark is skipped), or
// `encoding: "windows-1252"`. JSON Lines: one object a line, a number a numeric field, a
// string a text, {"bitmap": path} a picture; a first line {"#database": {...}} names the
// database. `skipComments`: lines that begin with # are no records (nor a CSV header).
// Every rule of the database (names, kinds, texts, pictures) stays the library's: what is
// read here goes to build() and check().

const MAX_FIELDS = 160;
const MAX_CELL_CHARACTERS = 50624;
const MAX_JSON_LINE = 1 << 20;
const INT_MAX = 2147483647;
const CANDIDATES = [",", ";", "\t"];
const CR_ALONE = "a CR that no LF follows: lines end in LF or CR LF, and CR alone (the line end of classic Mac OS) " +
  "ends none here; convert the file's line ends to LF or CR LF";

const KINDS = new Set(["number", "text", "bitmap"]);
const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const fieldWhere = (where, name) => `${where}: field "${name}"`;

class InputProblem extends Error {}

// ---------------------------------------------------------------------------------------
// Characters

// Windows-1252 bytes 0x80 to 0x9F; the five the code page leaves undefined stand for the
// C1 controls of the same number, as browsers decode them. Every other byte is its
// Latin-1 character.
const HIGH_1252 = "\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F" +
  "\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178";

function decodeWindows1252(bytes) {
  let out = "";
  for (let i = 0; i < bytes.length; i += 8192) {
    const part = Array.from(bytes.subarray(i, i + 8192), (b) => (b >= 0x80 && b <= 0x9f ? HIGH_1252[b - 0x80] : String.fromCharCode(b)));
    out += part.join("");
  }
  return out;
}

// UTF-8 text, or the problem naming the first line that is not.
function decodeUtf8(bytes, source, csv) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    let line = 1, start = 0;
    const strict = new TextDecoder("utf-8", { fatal: true });
    for (let i = 0; i <= bytes.length; ++i) {
      if (i < bytes.length && bytes[i] !== 0x0a) continue;
      try {
        strict.decode(bytes.subarray(start, i));
      } catch {
        break;
      }
      ++line;
      start = i + 1;
    }
    const hint = csv ? " (if the file is Windows-1252, as spreadsheets often save it, give --encoding " +
      "windows-1252)" : "; JSON Lines is UTF-8";
    throw new InputProblem(`${source}:${line}: the line is not well-formed UTF-8${hint}`);
  }
}

// ---------------------------------------------------------------------------------------
// CSV

// Rows of cells ({value, quoted}) one at a time from text, as RFC 4180 has them: a row
// ends at LF or CR LF; a cell in quotes may hold the delimiter, doubled quotes and line
// ends. Entirely empty rows are skipped.
class CsvRows {
  constructor(text, source, delimiter, skipComments, at = 0, line = 1) {
    Object.assign(this, { text, source, delimiter, skipComments, at, line });
  }

  fail(line, what) {
    throw new InputProblem(`${this.source}:${line}: ${what}`);
  }

  // The next row, or null at the end; maxCells + 1 cells are refused as too many (with
  // cellIndex maxCells).
  next(maxCells) {
    const { text, delimiter } = this;
    while (this.at < text.length) {
      if (this.skipComments && text[this.at] === "#") {
        const end = text.indexOf("\n", this.at);
        this.at = end < 0 ? text.length : end + 1;
        ++this.line;
        continue;
      }
      const row = { line: this.line, cells: [] };
      for (;;) {
        if (row.cells.length === maxCells) {
          const cell = new InputProblem("the row has too many cells");
          cell.cellIndex = maxCells;
          cell.line = this.line;
          throw cell;
        }
        row.cells.push(this.cell(row.cells.length));
        const c = text[this.at++];
        if (c === delimiter) continue;
        if (c === "\r") {
          if (text[this.at] !== "\n") this.fail(this.line, CR_ALONE);
          ++this.at;
        } else if (c !== "\n" && c !== undefined) {
          this.fail(this.line, "text after the closing quote of a cell");
        }
        ++this.line;
        break;
      }
      if (!(row.cells.length === 1 && !row.cells[0].quoted && row.cells[0].value === "")) return row;
    }
    return null;
  }

  cell(index) {
    const { text, delimiter } = this;
    const tooLong = () => {
      const e = new InputProblem("the cell holds more than 50,624 characters, more than any field can hold (a text " +
                                 "field holds at most 50,624 bytes)");
      e.cellIndex = index;
      e.line = this.line;
      throw e;
    };
    const nul = () => {
      const e = new InputProblem("the cell holds a NUL byte, which would cut its text short");
      e.cellIndex = index;
      e.line = this.line;
      throw e;
    };
    if (text[this.at] !== '"') {
      const start = this.at;
      while (this.at < text.length && text[this.at] !== delimiter && text[this.at] !== "\n" && text[this.at] !== "\r") ++this.at;
      const value = text.slice(start, this.at);
      if (value.includes("\0")) nul();
      if (value.length > MAX_CELL_CHARACTERS && [...value].length > MAX_CELL_CHARACTERS) tooLong();
      return { value, quoted: false };
    }
    const opened = this.line;
    let value = "";
    ++this.at;
    for (;;) {
      const close = text.indexOf('"', this.at);
      if (close < 0) this.fail(opened, "a quoted cell is never closed");
      const part = text.slice(this.at, close);
      for (let i = part.indexOf("\n"); i >= 0; i = part.indexOf("\n", i + 1)) ++this.line;
      value += part;
      this.at = close + 1;
      if (text[this.at] !== '"') break;
      value += '"';
      ++this.at;
    }
    if (value.includes("\0")) nul();
    if (value.length > MAX_CELL_CHARACTERS && [...value].length > MAX_CELL_CHARACTERS) tooLong();
    return { value, quoted: true };
  }
}

function kindOfSuffix(spec) {
  const colon = spec.lastIndexOf(":");
  if (colon < 0) return null;
  const kind = spec.slice(colon + 1).toLowerCase();
  return KINDS.has(kind) ? kind : null;
}

// The header's cells split at delimiter, or null when the header cannot be read so.
function headerCells(headerText, delimiter) {
  try {
    return new CsvRows(headerText, "", delimiter, false).next(MAX_FIELDS);
  } catch {
    return null;
  }
}

// What in an unquoted header name shows the header was split at the wrong character.
function wrongSplit(name, delimiter) {
  for (const c of CANDIDATES) if (c !== delimiter && name.includes(c)) return true;
  return /:(number|text|bitmap)(?![A-Za-z])/i.test(name);
}

// The delimiter: the candidate that splits the header into the most typed columns; for a
// header that names no kinds, the one that splits it into the most cells; else comma.
function detectDelimiter(headerText) {
  let best = ",", bestColumns = 0;
  for (const candidate of CANDIDATES) {
    const row = headerCells(headerText, candidate);
    if (!row) continue;
    const typed = row.cells.every((cell) => {
      const colon = cell.value.lastIndexOf(":");
      return kindOfSuffix(cell.value) && (cell.quoted || !wrongSplit(cell.value.slice(0, colon), candidate));
    });
    if (typed && row.cells.length > bestColumns) [best, bestColumns] = [candidate, row.cells.length];
  }
  if (bestColumns > 0) return best;
  for (const candidate of CANDIDATES) {
    const row = headerCells(headerText, candidate);
    if (row && row.cells.length > Math.max(bestColumns, 1)) [best, bestColumns] = [candidate, row.cells.length];
  }
  return best;
}

function wholeNumber(cell) {
  const digits = cell.replace(/^ +| +$/g, "");
  return /^\d{1,10}$/.test(digits) && Number(digits) <= INT_MAX;
}

// A number cell as the tool takes it: a whole number from 0 to 2,147,483,647, blanks
// around it aside. A sign, a decimal point or comma and any other character are refused
// with the hint to make the column text (and, for a word, to give it as --null), in the
// tool's words; textHint says how the column is made text where its kind was given.
function numberCell(cell, where, field, textHint) {
  const digits = cell.replace(/^ +| +$/g, "");
  const at = fieldWhere(where, field);
  const hint = `; hint: give the column the kind text (${textHint})`;
  const quoted = `"${cell}"`;
  if (!/^\d+$/.test(digits)) {
    const numeric = /^[0-9+\-.,]+$/.test(digits) && /[0-9]/.test(digits);
    if (numeric && (digits[0] === "-" || digits[0] === "+"))
      throw new InputProblem(`${at}: ${quoted} is not a whole number from 0 to 2,147,483,647: a number field holds no sign${hint}`);
    if (numeric && digits.includes(","))
      throw new InputProblem(`${at}: ${quoted} is not a whole number: it holds a comma (a decimal comma or a thousands separator)${hint}`);
    if (numeric) throw new InputProblem(`${at}: ${quoted} is not a whole number: it holds a decimal point${hint}`);
    // --null takes the cell as it stands, blanks and all.
    const nullText = cell.includes(" ") ? quoted : cell;
    throw new InputProblem(`${at}: ${quoted} is not a whole number; hint: if ${quoted} stands for no value, give --null ` +
                           `${nullText}; if the column holds text, give it the kind text (${textHint})`);
  }
  if (digits.length > 10 || Number(digits) > INT_MAX)
    throw new InputProblem(`${at}: ${digits.replace(/^0+(?=\d)/, "")} is larger than 2,147,483,647, the largest number a field holds${hint}`);
  return Number(digits);
}

function readCsv(text, o, out) {
  const { source } = o;
  const nulls = new Set(o.nulls ?? []);
  // Comment lines before the header, then the header's own text.
  let at = 0, line = 1;
  while (o.skipComments && text[at] === "#") {
    const end = text.indexOf("\n", at);
    at = end < 0 ? text.length : end + 1;
    ++line;
  }
  let headerEnd = at, quoted = false;
  for (; headerEnd < text.length; ++headerEnd) {
    if (text[headerEnd] === '"') quoted = !quoted;
    if (text[headerEnd] === "\n" && !quoted) { ++headerEnd; break; }
  }
  const delimiter = o.delimiter ?? detectDelimiter(text.slice(at, headerEnd));
  const rows = new CsvRows(text, source, delimiter, o.skipComments, at, line);
  let header;
  try {
    header = rows.next(MAX_FIELDS);
  } catch (e) {
    if (e.cellIndex === MAX_FIELDS)
      throw new InputProblem(`${source}:${e.line}: the header names more than 160 columns, and a database holds at most 160 fields`);
    if (e.cellIndex !== undefined) throw new InputProblem(`${source}:${e.line}: column ${e.cellIndex + 1}: ${e.message}`);
    throw e;
  }
  out.delimiter = delimiter;
  if (!header) return;
  const given = givenKinds(header, text, rows, o, nulls);
  // How each column is made text, as the tool's hints say it.
  const textHints = [];
  out.fields = header.cells.map((cell, c) => {
    const spec = cell.value;
    if (given[c]) {
      textHints[c] = `--types ${spec}:text`;
      return [spec, given[c]];
    }
    const colon = spec.lastIndexOf(":");
    if (o.delimiter === undefined && !cell.quoted && wrongSplit(colon < 0 ? spec : spec.slice(0, colon), delimiter))
      throw new InputProblem(`${source}:${header.line}: column ${c + 1} "${spec}" holds another delimiter or a type in ` +
                             `its name, so the header was not split into its columns: give --delimiter`);
    if (colon < 0)
      throw new InputProblem(`${source}:${header.line}: column ${c + 1} "${spec}" has no type: write name:number, ` +
                             `name:text or name:bitmap, or give --types ${spec}:KIND`);
    const kind = kindOfSuffix(spec);
    if (!kind)
      throw new InputProblem(`${fieldWhere(`${source}:${header.line}`, spec.slice(0, colon))}: column ${c + 1} has the ` +
                             `unknown type "${spec.slice(colon + 1)}" (number, text or bitmap)`);
    textHints[c] = `${spec.slice(0, colon)}:text in the header`;
    return [spec.slice(0, colon), kind];
  });
  out.fieldsLine = header.line;
  const columns = out.fields;
  for (;;) {
    let row;
    try {
      row = rows.next(columns.length);
    } catch (e) {
      if (e.cellIndex >= columns.length)
        out.problems.push(`${source}:${e.line}: the row has at least ${counted(e.cellIndex + 1, "cell", "cells")}, the ` +
                          `header names ${counted(columns.length, "column", "columns")}`);
      else if (e.cellIndex !== undefined) out.problems.push(`${fieldWhere(`${source}:${e.line}`, columns[e.cellIndex][0])}: ${e.message}`);
      else out.problems.push(e.message);
      // The rows' structure is lost past a refused row of cells: the rest is not read.
      return;
    }
    if (!row) return;
    const where = `${source}:${row.line}`;
    if (row.cells.length < columns.length) {
      out.problems.push(`${where}: the row has ${counted(row.cells.length, "cell", "cells")}, the header names ` +
                        `${counted(columns.length, "column", "columns")} (an empty cell leaves a field out; the delimiters stay)`);
      continue;
    }
    const values = new Map();
    try {
      row.cells.forEach((cell, c) => {
        if (!cell.quoted && (cell.value === "" || nulls.has(cell.value))) return;
        const [name, kind] = columns[c];
        if (kind === "number") values.set(name, numberCell(cell.value, where, name, textHints[c]));
        else if (kind === "text") values.set(name, cell.value);
        else if (cell.value !== "") values.set(name, { picture: cell.value });
      });
    } catch (e) {
      if (!(e instanceof InputProblem)) throw e;
      out.problems.push(e.message);
      continue;
    }
    out.records.push({ line: row.line, values });
  }
}

// The kinds of header columns that name none: by o.types ("name:kind,...") or, for a
// header that names no kind at all (and o.types "auto" or none), by a first pass over
// the rows.
function givenKinds(header, text, rows, o, nulls) {
  const kinds = header.cells.map(() => null);
  const untyped = header.cells.every((cell) => !kindOfSuffix(cell.value));
  const types = o.types ?? "";
  if (types === "" || types === "auto") {
    if (!untyped) return kinds;
    const numeric = kinds.map(() => true), seen = kinds.map(() => false);
    const again = new CsvRows(text, o.source, rows.delimiter, o.skipComments, rows.at, rows.line);
    try {
      for (let row = again.next(kinds.length); row; row = again.next(kinds.length))
        row.cells.forEach((cell, c) => {
          if (!cell.quoted && (cell.value === "" || nulls.has(cell.value))) return;
          seen[c] = true;
          if (numeric[c] && !wholeNumber(cell.value)) numeric[c] = false;
        });
    } catch { /* the pass that reads the records reports it */ }
    return header.cells.map((cell, c) => (numeric[c] && seen[c] ? "number" : "text"));
  }
  const byName = new Map();
  for (const item of types.split(",")) {
    const colon = item.lastIndexOf(":");
    const kind = kindOfSuffix(item);
    if (!kind)
      throw new InputProblem(`${o.source}:${header.line}: --types "${item}" is not name:number, name:text or name:bitmap`);
    byName.set(item.slice(0, colon), kind);
  }
  header.cells.forEach((cell, c) => {
    if (byName.has(cell.value) && !kindOfSuffix(cell.value)) kinds[c] = byName.get(cell.value);
  });
  return kinds;
}

// ---------------------------------------------------------------------------------------
// JSON Lines

// The keys of a JSON object's text in their order, at its top level (the text parsed
// already: it is well-formed).
function topLevelKeys(line) {
  const keys = [];
  let depth = 0, expectKey = false;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (c === '"') {
      let end = i + 1;
      while (line[end] !== '"') end += line[end] === "\\" ? 2 : 1;
      if (depth === 1 && expectKey) keys.push(JSON.parse(line.slice(i, end + 1)));
      expectKey = false;
      i = end;
    } else if (c === "{" || c === "[") {
      ++depth;
      expectKey = c === "{" && depth === 1;
    } else if (c === "}" || c === "]") --depth;
    else if (c === "," && depth === 1) expectKey = true;
  }
  return keys;
}

// A JSON number's text as the tool takes it: whole, within a 32-bit int.
function jsonNumber(raw, value, where) {
  const float = /[.eE]/.test(raw);
  if (float && value !== Math.floor(value)) throw new InputProblem(`${where}: ${raw} is not a whole number`);
  if (value > INT_MAX) {
    const shown = float ? String(Number(value.toPrecision(15))) : raw;
    throw new InputProblem(float ? `${where}: ${shown} is too large: 2147483647 is the largest number a field holds`
      : `${where}: ${raw} is larger than 2147483647, the largest number a field holds`);
  }
  if (value < -INT_MAX - 1) throw new InputProblem(`${where}: ${float ? String(value) : raw} is outside the range of a 32-bit number`);
  return value === 0 ? 0 : value;
}

// The raw text of each top-level value (to tell 2 from 2.0 and read numbers as written).
function topLevelRaw(line) {
  const raw = [];
  let depth = 0, start = -1;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (c === '"') {
      let end = i + 1;
      while (line[end] !== '"') end += line[end] === "\\" ? 2 : 1;
      i = end;
    } else if (c === "{" || c === "[") {
      ++depth;
    } else if (c === "}" || c === "]") {
      if (depth === 1 && start >= 0) { raw.push(line.slice(start, i).trim()); start = -1; }
      --depth;
    } else if (c === ":" && depth === 1) start = i + 1;
    else if (c === "," && depth === 1 && start >= 0) { raw.push(line.slice(start, i).trim()); start = -1; }
  }
  return raw;
}

function readJsonLines(text, o, out) {
  const { source } = o;
  const lines = text.split("\n");
  let first = true;
  lines.forEach((full, index) => {
    const lineNumber = index + 1;
    const where = `${source}:${lineNumber}`;
    const lineText = full.endsWith("\r") ? full.slice(0, -1) : full;
    if (lineText.includes("\r")) { out.problems.push(`${where}: ${CR_ALONE}`); return; }
    const trimmed = lineText.replace(/^[ \t]+/, "");
    if (trimmed === "" || (o.skipComments && trimmed[0] === "#")) return;
    const wasFirst = first;
    first = false;
    try {
      if (lineText.length > MAX_JSON_LINE)
        throw new InputProblem(`${where}: the line is longer than 1 MiB, far more than any record holds; is this the input file?`);
      let value;
      try {
        value = JSON.parse(lineText);
      } catch (e) {
        throw new InputProblem(`${where}: not a JSON object: ${e.message}`);
      }
      if (!value || typeof value !== "object" || Array.isArray(value))
        throw new InputProblem(`${where}: a record must be a JSON object, one per line`);
      const keys = topLevelKeys(lineText);
      if (wasFirst && lineText.startsWith('{"#database"') && keys.length === 1 && value["#database"] &&
          typeof value["#database"] === "object" && !Array.isArray(value["#database"])) {
        for (const [key, v] of Object.entries(value["#database"])) {
          const field = fieldWhere(where, "#database");
          if (typeof v !== "string") throw new InputProblem(`${field}: "${key}" must be a string`);
          if (v.includes("\0")) throw new InputProblem(`${field}: "${key}" holds the character U+0000 (NUL)`);
          if (!["name", "type", "creator"].includes(key)) throw new InputProblem(`${field}: "${key}" is none of name, type and creator`);
          out.names[key] = v;
        }
        return;
      }
      if (keys.length > MAX_FIELDS)
        throw new InputProblem(`${fieldWhere(where, keys[MAX_FIELDS])}: the record names more than 160 fields, the most a database holds`);
      const seen = new Set();
      for (const key of keys) {
        if (seen.has(key)) throw new InputProblem(`${fieldWhere(where, key)}: the field is given twice in this record`);
        seen.add(key);
      }
      const raw = topLevelRaw(lineText);
      const values = new Map();
      keys.forEach((key, k) => {
        const v = value[key];
        const at = fieldWhere(where, key);
        if (key.includes("\0")) throw new InputProblem(`${at}: the name holds the character U+0000 (NUL), which would cut it short`);
        if (typeof v === "number") values.set(key, jsonNumber(raw[k], v, at));
        else if (typeof v === "string") {
          if (v.includes("\0")) throw new InputProblem(`${at}: the text holds the character U+0000 (NUL), which would cut it short`);
          values.set(key, v);
        } else if (v && typeof v === "object" && !Array.isArray(v) && "bitmap" in v) {
          if (v.bitmap === null)
            throw new InputProblem(`${at}: the bitmap has no picture file (dump the database with --images DIR to get them)`);
          if (typeof v.bitmap !== "string" || v.bitmap === "") throw new InputProblem(`${at}: "bitmap" must name a picture file`);
          values.set(key, { picture: v.bitmap });
        } else {
          const type = v === null ? "null" : Array.isArray(v) ? "array" : typeof v === "boolean" ? "boolean" : "object";
          throw new InputProblem(`${at}: a field is a number, a string or {"bitmap": "file.bmp"}, not ${type}`);
        }
      });
      out.records.push({ line: lineNumber, values });
    } catch (e) {
      if (!(e instanceof InputProblem)) throw e;
      out.problems.push(e.message);
    }
  });
}

// ---------------------------------------------------------------------------------------
// The face

/** The format a file's name tells: ".csv" and ".tsv" are CSV, anything else JSON Lines. */
export function formatForName(fileName) {
  return /\.(csv|tsv)$/i.test(String(fileName)) ? "csv" : "jsonl";
}

/** Reads the records of a CSV or JSON Lines file (its bytes, or its text) as the tool's
 * build and check read them. Options: source (the name in problems), format ("csv" |
 * "jsonl"; by default by source's name), delimiter (CSV: one character; by default found
 * from the header), nulls (CSV: unquoted cells that leave the field out), types (CSV:
 * "auto" or "name:kind,..."), encoding (CSV: "utf-8" or "windows-1252"), skipComments.
 * Answers {names, fields, fieldsLine, records, problems, delimiter, format}. */
export function readInput(data, options = {}) {
  const source = String(options.source ?? "input");
  const format = options.format ?? formatForName(source);
  if (format !== "csv" && format !== "jsonl") throw new TypeError(`format: ${String(format)} is not "csv" or "jsonl"`);
  const encoding = options.encoding ?? "utf-8";
  if (encoding !== "utf-8" && encoding !== "windows-1252")
    throw new TypeError(`encoding: ${String(encoding)} is not "utf-8" or "windows-1252"`);
  if (format === "jsonl" && encoding !== "utf-8") throw new TypeError("encoding: JSON Lines is UTF-8");
  if (options.delimiter !== undefined && !/^[^"\r\n\0\x80-\uffff]$/.test(options.delimiter))
    throw new TypeError(`delimiter: ${JSON.stringify(options.delimiter)} is not one character (nor a quote or a line end)`);
  const out = { format, names: { name: "", type: "", creator: "" }, fields: null, fieldsLine: 0, records: [], problems: [],
                delimiter: null };
  try {
    let text;
    if (typeof data === "string") text = data;
    else {
      const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
      text = encoding === "windows-1252" ? decodeWindows1252(bytes) : decodeUtf8(bytes, source, format === "csv");
    }
    if (text.startsWith("\uFEFF")) text = text.slice(1);
    const o = { ...options, source };
    if (format === "csv") readCsv(text, o, out);
    else readJsonLines(text, o, out);
  } catch (e) {
    if (!(e instanceof InputProblem)) throw e;
    out.problems.push(e.message);
  }
  return out;
}

/** A loaded database's records as the tool's dump writes JSON Lines: the first line
 * {"#database": {name, type, creator}}, which build reads back, then each record by
 * field name; a picture, with no file to name, as {"bitmap": null, "width", "height"}. */
export function dumpJsonLines(db) {
  const lines = [JSON.stringify({ "#database": { name: db.name, type: db.type, creator: db.creator } })];
  for (const record of db.records)
    lines.push(JSON.stringify(Object.fromEntries(Object.entries(record).map(([k, v]) =>
      [k, v && typeof v === "object" ? { bitmap: null, width: v.width, height: v.height } : v]))));
  return `${lines.join("\n")}\n`;
}

function csvQuote(value, quoteEmpty, delimiter) {
  const needs = (value === "" && quoteEmpty) || /["\r\n]/.test(value) || value.includes(delimiter) ||
    (value !== "" && (value[0] === " " || value[value.length - 1] === " "));
  return needs ? `"${value.replaceAll('"', '""')}"` : value;
}

/** A loaded database's records as the tool's dump writes CSV: a typed header and a row a
 * record, CR LF line ends; texts quoted where they must be (an empty text as ""), the
 * pictures left empty (CSV carries no picture). */
export function dumpCsv(db, delimiter = ",") {
  const fields = db.fields.filter((f) => f.kind && f.name !== null);
  const header = fields.map((f) => {
    const spec = `${f.name}:${f.kind}`;
    return /[,;\t]/.test(spec) ? `"${spec.replaceAll('"', '""')}"` : csvQuote(spec, false, delimiter);
  });
  const lines = [header.join(delimiter)];
  for (const r of db.records)
    lines.push(fields.map((f) => {
      const v = r[f.name];
      if (v === undefined || f.kind === "bitmap") return "";
      return f.kind === "text" ? csvQuote(v, true, delimiter) : String(v);
    }).join(delimiter));
  return `${lines.join("\r\n")}\r\n`;
}

/** The problems of an input and of check() over its records as the tool's check lists
 * them, in the order of their lines: "file:line: field "name": what". */
export function listProblems(input, checked, source = "input") {
  const lineOf = (text) => {
    const m = /^:(\d+):/.exec(text.slice(source.length));
    return m && text.startsWith(source) ? Number(m[1]) : 0;
  };
  const all = input.problems.map((text, i) => ({ line: lineOf(text), order: i, text }));
  checked.forEach((p, i) => {
    const line = input.records[p.record - 1]?.line ?? 0;
    const where = `${source}:${line}${p.field === null || p.field === undefined ? "" : `: field "${p.field}"`}`;
    const answer = p.export ? `${p.export} answered ${p.code}${p.meaning ? ` (${p.meaning})` : ""}${p.text ? `: ${p.text}` : ""}`
      : p.text;
    all.push({ line, order: input.problems.length + i, text: `${where}: ${p.reason ? `${p.reason}: ` : ""}${answer}` });
  });
  return all.sort((a, b) => a.line - b.line || a.order - b.order).map((p) => p.text);
}
