"""The checks of what a caller hands the binding, before any call reaches the library:
the type of each argument (TypeError naming it), NUL in a text or path (ValueError
naming it, since the library's texts end at their first NUL), and ints beyond 32 bits
(which ctypes would cut without a word)."""

import os
from typing import Union

from ._errors import ArgumentError
from ._library import fs_bytes

INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _type_name(value: object) -> str:
    return type(value).__name__


def text(value: object, what: str) -> bytes:
    """value, a str, as the UTF-8 bytes the library takes; what names it in errors."""
    if type(value) is not str and not isinstance(value, str):
        raise TypeError("%s must be a str, not %s (%r)" % (what, _type_name(value), value))
    if "\0" in value:
        raise ArgumentError(detail="%s holds a NUL character at %d, which would cut the text short"
                            % (what, value.index("\0")))
    try:
        return value.encode("utf-8")
    except UnicodeEncodeError as e:
        raise ArgumentError(detail="%s holds %r at %d, a lone surrogate that is no character"
                            % (what, value[e.start], e.start)) from None


def path(value: object, what: str) -> bytes:
    """value, a str, bytes or os.PathLike, as the bytes of a path the library takes."""
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError("%s must be a path (str, bytes or os.PathLike), not %s (%r)" % (what, _type_name(value), value))
    raw = fs_bytes(value)
    if b"\0" in raw:
        raise ArgumentError(detail="%s %r holds a NUL character, which would cut the path short"
                            % (what, os.fsdecode(value)))
    return raw


def integer(value: object, what: str, low: int = INT_MIN, high: int = INT_MAX) -> int:
    """value, an int (not a bool), checked to lie in low to high."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s (%r)" % (what, _type_name(value), value))
    if not low <= value <= high:
        raise ArgumentError(detail="%s is %d, outside %d to %d" % (what, value, low, high))
    return int(value)
