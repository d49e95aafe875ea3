// Probe.hpp - what a file is, told from its first bytes by the core's one reader of the
// format, without loading it: this library's database, an empty file, a resource
// database, another program's record database, a damaged one, a record database with no
// record, or no Palm database at all.
//
// What is read: the 78-byte header; when the header is a plausible Palm database header,
// the record list (RecordListBytes of it); for a record database in this library's
// format, each record once, for the first damaged field entry, through a window of 64 KiB
// of the file (or one record's size) that moves forward. Nothing is locked and nothing is
// kept.
//
// A header is taken for a Palm database's when its name field holds a NUL-terminated
// name of printable characters, its attributes use only the bits Palm OS defines, its
// type and creator are printable ASCII (padded with NULs, or all NUL in a file laid out
// by hand), and its record list does not point into the header itself. Anything else is
// "not a Palm database" rather than "cut short": a CSV, a program, a picture.
#pragma once

#include "platform/Platform.hpp"

#include <string>

namespace quillforge {

// The numbers are the header's QF_PROBE_* values.
enum class ProbeKind {
    Quillforge = 1,
    Empty = 2,
    Resource = 3,
    Other = 4,
    Damaged = 5,
    NotPalm = 6,
    NoRecords = 7,
};

struct ProbeResult {
    ProbeKind kind = ProbeKind::NotPalm;
    std::string sentence;  // what the file is, in plain words
};

// What file is. Throws FileError when a read fails.
ProbeResult Probe(platform::InputFile& file);

// Probe over the file at path, opened the platform's shared way (never waiting on a FIFO
// or a device, leaving a database loaded elsewhere alone). Throws FileError when path is
// empty, missing, not a regular file or unreadable.
ProbeResult ProbeFile(platform::FileSystem& files, const std::string& path);

}  // namespace quillforge
