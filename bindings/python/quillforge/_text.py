"""Texts between Python and the library.

The library's texts are single bytes in Windows-1252, the handheld's character set. The
mapping is one to one over all 256 bytes: the five bytes that Windows-1252 leaves
undefined (81, 8D, 8F, 90, 9D) stand for the control characters U+0081 ... U+009D, so
every byte a file holds reads back and writes again unchanged (the quillforge tool maps
them the same way).
"""


def _decode_table():
    table = []
    for byte in range(256):
        try:
            table.append(bytes([byte]).decode("cp1252"))
        except UnicodeDecodeError:
            table.append(chr(byte))
    return table


_DECODE = _decode_table()
_ENCODE = {ch: byte for byte, ch in enumerate(_DECODE)}


def to_text(raw):
    """The str for library bytes."""
    return "".join(_DECODE[b] for b in raw)


def to_bytes(text, what):
    """The library bytes for a str (bytes pass unchanged); ValueError names what."""
    if isinstance(text, (bytes, bytearray)):
        raw = bytes(text)
    else:
        try:
            raw = bytes(_ENCODE[ch] for ch in text)
        except KeyError as missing:
            raise ValueError(
                "%s: the character %r has no Windows-1252 byte, the handheld's character set"
                % (what, missing.args[0])) from None
    if b"\0" in raw:
        raise ValueError("%s: the text holds a zero character" % what)
    return raw


def field_key(raw):
    """A field name folded as the library compares names (Windows-1252 letters, case ignored)."""
    out = bytearray()
    for c in raw:
        if 0x41 <= c <= 0x5A or (0xC0 <= c <= 0xDE and c != 0xD7):
            c += 32
        elif c in (0x8A, 0x8C, 0x8E):
            c += 16
        elif c == 0x9F:
            c = 0xFF
        out.append(c)
    return bytes(out)
