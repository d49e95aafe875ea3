// Type declarations of the quillforge package (index.js).

/** Pixels in memory: ImageData, or rows from the top of `channels` bytes a pixel (4: RGBA,
 * the default; 3: RGB; 1: grey). */
export interface Pixels {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
  channels?: 1 | 3 | 4;
}

/** A Windows bitmap file stored as PDBaddBmpField stores it: only pure black is black, no
 * scaling. */
export interface BmpFile {
  bmp: Uint8Array;
}

/** A field value for build(): a number (0 to 2147483647), a text, pixels, a picture file
 * (BMP, PNG, JPEG, GIF, PGM/PPM bytes) or a BMP stored as it is. */
export type Value = number | string | Pixels | Uint8Array | BmpFile;

export type FieldKind = "number" | "text" | "bitmap";

/** What becomes of a character Windows-1252 cannot hold: a refusal (TextError), "?", or the
 * Latin letters it stands for. */
export type TextErrors = "refuse" | "replace" | "transliterate";

export interface PictureOptions {
  /** "dither" (Floyd-Steinberg), "black" (pure black only) or a luminance threshold 0 to 255. */
  rule?: "dither" | "black" | number;
  /** The box a picture is scaled down into (0: no limit on that side). */
  maxWidth?: number;
  maxHeight?: number;
  /** "record": shrink further until the field fits the record; "box": refuse (PictureFitError). */
  fit?: "record" | "box";
}

export const PICTURE_DEFAULTS: Readonly<Required<PictureOptions>>;

export interface BuildOptions {
  name: string;
  type: string;
  creator: string;
  /** Fields defined up front, in this order (the first begins every record). */
  fields?: Array<[string, FieldKind]>;
  errors?: TextErrors;
  /** Seconds since 1970, as SOURCE_DATE_EPOCH means it to the native library: the
   * database's dates, for reproducible files. Without it, the local time now. */
  date?: number | Date;
  /** Also write the developer C source. */
  source?: boolean;
  pictures?: PictureOptions;
  /** Node only: the file name as PDBopen takes it; the .pdb (and .c) are written there. */
  output?: string;
}

export interface BuildResult {
  pdb: Uint8Array;
  /** The developer C source (Windows-1252 bytes as characters 0 to 255, CR LF lines). */
  c: string | undefined;
  /** Characters replaced or transliterated on the way in. */
  replaced: number;
  path?: string;
  sourcePath?: string;
}

export interface Problem {
  /** The record, from 1. */
  record: number;
  /** The field, or null for the record as a whole. */
  field: string | null;
  code: number | null;
  /** The code's meaning, and the export that answered it (null for a refusal of the package). */
  meaning?: string;
  export?: string | null;
  /** What is wrong with the record as a whole (as a record without its first field), or null. */
  reason: string | null;
  text: string;
  message: string;
}

/** A record for build(): an object, or a Map that keeps every name in the order given. */
export type BuildRecord = Record<string, Value> | Map<string, Value>;

export interface InputOptions {
  /** The file's name in problems; its extension tells the format when format is not given. */
  source?: string;
  format?: "csv" | "jsonl";
  /** CSV: one character; by default found from the header. */
  delimiter?: string;
  /** CSV: unquoted cells that leave the field out, as an empty cell does (as NA). */
  nulls?: string[];
  /** CSV: kinds of header columns that name none: "auto" (the default) or "name:kind,...". */
  types?: string;
  /** CSV: the file's character set (JSON Lines is UTF-8). */
  encoding?: "utf-8" | "windows-1252";
  /** Lines that begin with # are no records (nor a CSV header). */
  skipComments?: boolean;
}

/** A value read from a file: a picture is its path, to be replaced by the picture's bytes. */
export type InputValue = number | string | { picture: string };

export interface Input {
  format: "csv" | "jsonl";
  /** The names a JSON Lines dump's first line gives ("" where it gives none). */
  names: { name: string; type: string; creator: string };
  /** A CSV header's columns, to define up front; null for JSON Lines. */
  fields: Array<[string, FieldKind]> | null;
  fieldsLine: number;
  records: Array<{ line: number; values: Map<string, InputValue> }>;
  /** "file:line: field "name": what", in the quillforge tool's words. */
  problems: string[];
  delimiter: string | null;
}

/** Reads a CSV or JSON Lines file's records as the quillforge tool reads them. */
export function readInput(data: Uint8Array | ArrayBuffer | string, options?: InputOptions): Input;
/** The format a file's name tells: "csv" for .csv and .tsv, else "jsonl". */
export function formatForName(fileName: string): "csv" | "jsonl";
/** An input's problems and check()'s over its records, in line order, as the tool's check lists them. */
export function listProblems(input: Input, checked: Problem[], source?: string): string[];
/** A loaded database as the tool's JSON Lines dump: {"#database": {name, type, creator}} first. */
export function dumpJsonLines(db: Pick<Database, "name" | "type" | "creator" | "records">): string;
/** A loaded database as the tool's CSV dump (typed header, CR LF, pictures left empty). */
export function dumpCsv(db: Pick<Database, "fields" | "records">, delimiter?: string): string;

/** A picture of a loaded database: rows from the top, rowBytes bytes each, the leftmost
 * pixel in the most significant bit, 1 for black. */
export interface Picture {
  width: number;
  height: number;
  rowBytes: number;
  rows: Uint8Array;
}

export interface Field {
  id: number;
  name: string | null;
  kind: FieldKind | null;
}

export type LoadedValue = number | string | Picture;

export interface Database {
  name: string;
  type: string;
  creator: string;
  attributes: number;
  version: number;
  /** Seconds since 1904-01-01, the handheld's local time; 0 means never. */
  created: number;
  modified: number;
  backedUp: number;
  modificationNumber: number;
  fields: Field[];
  recordCount: number;
  /** Each record's fields by name (the first entry of each). */
  records: Array<Record<string, LoadedValue>>;
  /** Record number's entries (1 to recordCount) as stored, duplicates included. */
  entries(number: number): Array<{ field: Field; value: LoadedValue | null }>;
  close(): void;
}

export type ProbeKind = "quillforge" | "empty" | "resource" | "other" | "damaged" | "not-palm" | "no-records";

export interface Quillforge {
  readonly version: string;
  build(options: BuildOptions & { output: string }, records: Iterable<BuildRecord>): Promise<BuildResult>;
  build(options: BuildOptions, records: Iterable<BuildRecord>): BuildResult;
  check(options: BuildOptions, records: Iterable<BuildRecord>): Problem[];
  load(path: string, options?: { errors?: TextErrors }): Promise<Database>;
  load(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: { errors?: TextErrors }): Database;
  probe(path: string): Promise<{ kind: ProbeKind; text: string }>;
  probe(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): { kind: ProbeKind; text: string };
  resultText(code: number): string;
  users(): Array<{ index: number; name: string; installFolder: string; backupFolder: string }>;
}

export function init(): Promise<Quillforge>;
export function kindOf(value: unknown): FieldKind | null;
export function pictureToRGBA(picture: Picture): { width: number; height: number; data: Uint8ClampedArray };
export function errorClass(code: number): typeof QuillforgeError;

export class QuillforgeError extends Error {
  /** The library's result code; null for a refusal of the package itself. */
  code: number | null;
  /** The code's meaning, from the library's table. */
  meaning: string;
  /** The library's explanation (its last-error text). */
  text: string;
  export: string | null;
  detail: string;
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
