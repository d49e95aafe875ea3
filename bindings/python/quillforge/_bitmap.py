"""Bitmap: a bitmap field. To add one it names a picture (a file of any format the library
decodes, a Pillow image or a numpy array) and how the library turns it into one bit a
pixel; read back, it carries the 1-bit pixels.

The library does the conversion (PDBaddPictureField for files, PDBaddPixelField for
pixels in memory): decoding, scaling, threshold or dithering, shrinking to fit the record.
The binding only hands Pillow's and numpy's pixels over as rows of bytes.
"""

import os
import struct
import zlib
from typing import Optional, Tuple

from . import _checks
from ._checks import PathArg
from ._errors import ArgumentError
from ._files import replace_file

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_INVERT = bytes(255 - b for b in range(256))
_DITHER = -1  # QF_PICTURE_DITHER
_FITS = {"box": 0, "record": 1}  # QF_FIT_BOX, QF_FIT_RECORD


def _png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _is_pillow(value: object) -> bool:
    return type(value).__module__.split(".")[0] == "PIL" and hasattr(value, "tobytes") and hasattr(value, "mode")


def _is_numpy(value: object) -> bool:
    return type(value).__module__.split(".")[0] == "numpy" and hasattr(value, "shape") and hasattr(value, "dtype")


def _pillow_pixels(image) -> Tuple[int, int, int, bytes]:  # type: ignore[no-untyped-def]
    """(width, height, channels, rows) of a Pillow image, as grey, RGB or RGBA bytes."""
    mode = image.mode
    if mode in ("1", "I;16", "I", "F"):
        image = image.convert("L")
    elif mode in ("LA", "PA", "La", "RGBa") or (mode == "P" and "transparency" in image.info):
        image = image.convert("RGBA")
    elif mode not in ("L", "RGB", "RGBA"):
        image = image.convert("RGB")
    channels = {"L": 1, "RGB": 3, "RGBA": 4}[image.mode]
    return image.width, image.height, channels, image.tobytes()


def _numpy_pixels(array) -> Tuple[int, int, int, bytes]:  # type: ignore[no-untyped-def]
    """(width, height, channels, rows) of a numpy array of height x width (x 1, 3 or 4) bytes."""
    if str(array.dtype) != "uint8":
        raise TypeError("a numpy picture must hold uint8 values (0 black to 255 white), not %s" % array.dtype)
    shape = tuple(array.shape)
    if len(shape) == 2:
        shape += (1,)
    if len(shape) != 3 or shape[2] not in (1, 3, 4):
        raise TypeError("a numpy picture is height x width (grey) or height x width x 1, 3 or 4 (grey, RGB, "
                        "RGBA), not %s" % (tuple(array.shape),))
    height, width, channels = shape
    return width, height, channels, array.tobytes(order="C")


class Bitmap:
    """A bitmap field.

    To add one: Bitmap(path_or_image, max_size=(160, 160), dither=True, threshold=None,
    fit="record"). path_or_image is a picture file (BMP, PNG, JPEG, GIF, PGM/PPM), a
    Pillow image or a numpy array of uint8 (height x width grey, or x 3 RGB, x 4 RGBA).
    The library scales it down (never up), keeping its aspect, to fit max_size (None, or 0
    for a side: no limit), puts it on white where it is transparent, and turns it to one
    bit a pixel: black where the luminance is at most threshold (0 to 255) when one is
    given, else by Floyd-Steinberg dithering when dither is true, else black only where
    the pixel is pure black. fit="record" shrinks it further until the field fits the room
    the record has left; fit="box" refuses it then (BitmapError, whose reason says which
    size would fit).

    Read back: width and height in pixels, row_bytes bytes per row, and rows, the rows
    top to bottom, packed 1 = black, most significant bit first."""

    def __init__(self, source: object = None, max_size: Optional[Tuple[int, int]] = (160, 160), dither: bool = True,
                 threshold: Optional[int] = None, fit: str = "record", *, width: Optional[int] = None,
                 height: Optional[int] = None, row_bytes: Optional[int] = None, rows: Optional[bytes] = None) -> None:
        self.path: Optional[PathArg] = None
        self._image: object = None
        self._pixels_in: Optional[Tuple[int, int, int, bytes]] = None
        if source is not None:
            if isinstance(source, (str, bytes, os.PathLike)):
                _checks.path(source, "the picture file")
                self.path = source
            elif _is_pillow(source) or _is_numpy(source):
                # The pixels are taken now: a picture changed later is not the one named here.
                self._image = source
                self._pixels_in = (_pillow_pixels if _is_pillow(source) else _numpy_pixels)(source)
                if self._pixels_in[0] < 1 or self._pixels_in[1] < 1:
                    raise ArgumentError(detail="a %d x %d picture has no pixels" % self._pixels_in[:2])
            else:
                raise TypeError("a Bitmap takes a picture file's path, a Pillow image or a numpy array, not %s"
                                % type(source).__name__)
        if max_size is None:
            max_size = (0, 0)
        if not isinstance(max_size, (tuple, list)) or len(max_size) != 2:
            raise TypeError("max_size is (width, height) or None, not %r" % (max_size,))
        sides = tuple(0 if side is None else _checks.integer(side, "max_size", 0) for side in max_size)
        if threshold is not None:
            threshold = _checks.integer(threshold, "threshold", 0, 255)
        if not isinstance(dither, bool):
            raise TypeError("dither must be a bool, not %s" % type(dither).__name__)
        if fit not in _FITS:
            raise ArgumentError(detail="fit is 'record' or 'box', not %r" % (fit,))
        self.max_size, self.dither, self.threshold, self.fit = sides, dither, threshold, fit
        self.width, self.height, self.row_bytes, self.rows = width, height, row_bytes, rows

    @property
    def rule(self) -> int:
        """The library's rule for this picture: a threshold 0 to 255, or -1 to dither."""
        if self.threshold is not None:
            return self.threshold
        return _DITHER if self.dither else 0

    def _add(self, lib, name: bytes) -> Tuple[str, int]:  # type: ignore[no-untyped-def]
        """Adds this picture as field name to the pending record; (export, code). Under the lock."""
        width, height = self.max_size
        fit = _FITS[self.fit]
        if self.path is not None:
            return "PDBaddPictureField", lib.PDBaddPictureField(name, _checks.path(self.path, "the picture file"),
                                                                 width, height, self.rule, fit)
        if self._pixels_in is None:
            raise ArgumentError(detail="this Bitmap was read from a database; to add a picture, name its file or "
                                "pass its image")
        w, h, channels, data = self._pixels_in
        return "PDBaddPixelField", lib.PDBaddPixelField(name, w, h, channels, w * channels, data, width, height,
                                                        self.rule, fit)

    def _key(self) -> tuple:
        return (self.path, id(self._image) if self._image is not None else None, self.width, self.height,
                self.row_bytes, self.rows)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Bitmap) and self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        if self.path is not None:
            return "Bitmap(%r)" % (os.fspath(self.path),)
        if self._image is not None:
            return "Bitmap(<%s>)" % type(self._image).__name__
        return "Bitmap(width=%r, height=%r, row_bytes=%r)" % (self.width, self.height, self.row_bytes)

    def _pixels(self) -> Tuple[int, int, int, bytes]:
        if self.rows is None or self.width is None or self.height is None or self.row_bytes is None:
            raise ArgumentError(detail="this Bitmap is a picture to add, %r; only one read back carries its 1-bit "
                                "pixels" % (self,))
        return self.width, self.height, self.row_bytes, self.rows

    def black(self, x: int, y: int) -> bool:
        """Whether the pixel at (x, y), (0, 0) top left, is black."""
        width, height, row_bytes, rows = self._pixels()
        if not (0 <= x < width and 0 <= y < height):
            raise IndexError("pixel (%d, %d) is outside the %d x %d bitmap" % (x, y, width, height))
        at = y * row_bytes + x // 8
        return at < len(rows) and bool(rows[at] & (0x80 >> (x % 8)))

    def png(self) -> bytes:
        """The picture as a PNG file: 1-bit greyscale, black and white."""
        width, height, row_bytes, rows = self._pixels()
        if width <= 0 or height <= 0:
            raise ArgumentError(detail="a %d x %d bitmap has no pixels to save" % (width, height))
        used = (width + 7) // 8
        lines = []
        for y in range(height):
            row = rows[y * row_bytes:y * row_bytes + min(used, row_bytes)]
            row += bytes(used - len(row))  # pixels beyond the stored row are white
            lines.append(b"\0" + row.translate(_INVERT))  # PNG greyscale: 0 is black
        header = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
        return (_PNG_SIGNATURE + _png_chunk(b"IHDR", header) + _png_chunk(b"IDAT", zlib.compress(b"".join(lines), 9))
                + _png_chunk(b"IEND", b""))

    def save_png(self, path: PathArg) -> str:
        """Writes the picture as a PNG file (replacing path whole or not at all); answers path."""
        data = self.png()
        replace_file(path, lambda f: f.write(data))
        return os.fsdecode(path)
