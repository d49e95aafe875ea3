"""Texts between Python and the library.

The library's texts are single bytes in Windows-1252, the handheld's character set. The
mapping is one to one over all 256 bytes: the five bytes that Windows-1252 leaves
undefined (81, 8D, 8F, 90, 9D) stand for the control characters U+0081 ... U+009D, so
every byte a file holds reads back and writes again unchanged (the quillforge tool maps
them the same way). Both directions go through the charmap codec, which runs in C.
"""

import codecs
from typing import Union

from ._errors import ArgumentError


def _decode_table() -> str:
    table = []
    for byte in range(256):
        try:
            table.append(bytes([byte]).decode("cp1252"))
        except UnicodeDecodeError:
            table.append(chr(byte))
    return "".join(table)


_DECODE = _decode_table()
# The zero character has no byte: a library text ends at its first zero byte. U+FFFE
# marks a character the table leaves unmapped.
ENCODE_TABLE = codecs.charmap_build("\ufffe" + _DECODE[1:])
DECODE_TABLE = _DECODE
charmap_encode = codecs.charmap_encode
charmap_decode = codecs.charmap_decode


def to_text(raw: bytes) -> str:
    """The str for library bytes."""
    return charmap_decode(raw, "strict", _DECODE)[0]


def to_bytes(text: Union[str, bytes, bytearray], what: str) -> bytes:
    """The library bytes for a str (bytes pass unchanged); ArgumentError names what."""
    if isinstance(text, (bytes, bytearray)):
        raw = bytes(text)
    else:
        try:
            return charmap_encode(text, "strict", ENCODE_TABLE)[0]
        except UnicodeEncodeError as e:
            if e.object[e.start] == "\0":
                raw = b"\0"
            else:
                raise ArgumentError(detail="%s: the character %r has no Windows-1252 byte, the handheld's "
                                           "character set" % (what, e.object[e.start])) from None
    if b"\0" in raw:
        raise ArgumentError(detail="%s: the text holds a zero character" % what)
    return raw


def message(raw: bytes) -> str:
    """A message of the library: UTF-8 when it is (file names on POSIX), else Windows-1252."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return to_text(raw)


# Windows-1252 letters: upper case and the lower case the library folds them to.
_FOLD = bytes.maketrans(bytes(range(0x41, 0x5B)) + bytes(c for c in range(0xC0, 0xDF) if c != 0xD7) + b"\x8A\x8C\x8E\x9F",
                        bytes(range(0x61, 0x7B)) + bytes(c + 32 for c in range(0xC0, 0xDF) if c != 0xD7) +
                        b"\x9A\x9C\x9E\xFF")


def field_key(raw: bytes) -> bytes:
    """A field name folded as the library compares names (Windows-1252 letters, case ignored)."""
    return raw.translate(_FOLD)
