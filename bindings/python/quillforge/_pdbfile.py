"""What the binding reads of a .pdb file by itself, because no export hands it out: the
header, the field names of the system record (the library answers kinds by field ID but
no names), and the order of the field entries in a record with the size of bitmap
fields. Values come from the library's queries. Every offset and length is checked
against the bytes that are there."""

import os
import stat
import struct
from datetime import datetime, timedelta

_HEADER = struct.Struct(">32sHHIIIIII4s4sIIH")
_PALM_EPOCH = datetime(1904, 1, 1)
_BITMAP_WIDTH, _BITMAP_HEIGHT = 161, 162


class FormatError(ValueError):
    """The bytes are not a Palm database as the library writes them."""


def palm_date(seconds):
    """A header date (seconds since 1904-01-01, local time) as a naive datetime; None for 0."""
    return _PALM_EPOCH + timedelta(seconds=seconds) if seconds else None


def _read_regular(path):
    """The bytes of a regular file. The open does not wait (a FIFO without a writer would
    keep it waiting for ever): a FIFO, a device or a folder is refused at once."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise FormatError("%s: not a regular file" % os.fsdecode(path))
        if hasattr(os, "set_blocking"):
            os.set_blocking(fd, True)
        with os.fdopen(fd, "rb") as f:
            fd = -1
            return f.read()
    finally:
        if fd >= 0:
            os.close(fd)


class PdbFile:
    def __init__(self, path):
        self.data = _read_regular(path)
        if len(self.data) < _HEADER.size:
            raise FormatError("%s: %d bytes, shorter than the 78-byte header" % (path, len(self.data)))
        (name, self.attributes, self.version, created, modified, backed_up, self.modification_number,
         _app, _sort, self.type, self.creator, _seed, _next, self.record_count) = _HEADER.unpack_from(self.data)
        self.name = name.split(b"\0", 1)[0]
        self.created, self.modified, self.backed_up = palm_date(created), palm_date(modified), palm_date(backed_up)
        end = _HEADER.size + 8 * self.record_count
        if end > len(self.data):
            raise FormatError("%s: the list of %d records runs past the end of the file" % (path, self.record_count))
        self.offsets = [struct.unpack_from(">I", self.data, _HEADER.size + 8 * i)[0] for i in range(self.record_count)]

    def record(self, index):
        """Record index's content, bounded as the library bounds it."""
        start = self.offsets[index]
        following = self.offsets[index + 1] if index + 1 < len(self.offsets) else len(self.data)
        if following <= start + 1:
            return b""
        if following - 1 > len(self.data):
            raise FormatError("record %d runs past the end of the file" % index)
        return self.data[start:following - 1]

    def fields(self):
        """[(kind, name bytes)] of the system record."""
        out = []
        content = self.record(0) if self.offsets else b""
        p = 0
        while p < len(content):
            if p + 2 > len(content) or content[p + 1] == 0 or p + 2 + content[p + 1] - 1 > len(content):
                raise FormatError("the system record is malformed at byte %d" % (p + 1))
            kind, length = content[p] - 1, content[p + 1] - 1
            out.append((kind, content[p + 2:p + 2 + length].split(b"\0", 1)[0]))
            p += 2 + length
        return out


def entries(content):
    """[(entry ID, start, length)] of a record's field entries, in stored order."""
    out = []
    p = 0
    while p < len(content):
        if p + 3 > len(content) or content[p + 1] == 0 or content[p + 2] == 0:
            raise FormatError("a field entry is malformed at byte %d" % p)
        length = (content[p + 1] - 1) * 225 + content[p + 2] - 1
        if p + 3 + length > len(content):
            raise FormatError("a field entry runs past the end of its record at byte %d" % p)
        out.append((content[p] - 1, p + 3, length))
        p += 3 + length
    return out


def digits(raw):
    """A number stored as base-225 digits, one byte each (the byte minus 1)."""
    value = 0
    for b in raw:
        if b == 0:
            raise FormatError("a digit byte of 0")
        value = value * 225 + b - 1
    return value


def bitmap_size(content, found, field_entry):
    """(width, height) of the bitmap whose data entry is found[field_entry]: the last
    width and height sub-fields before it, after the previous data entry."""
    width = height = None
    for entry_id, start, length in found[:field_entry]:
        if entry_id == _BITMAP_WIDTH:
            width = digits(content[start:start + length])
        elif entry_id == _BITMAP_HEIGHT:
            height = digits(content[start:start + length])
        elif entry_id < 160:
            width = height = None
    return width, height
