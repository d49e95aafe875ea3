"""The files under tests/fixtures/ for the Python tests (tests/fixtures/README.md lists
them), and the 1-bit BMP writer that the binding's and the tool's tests share."""

import os
import struct

FIXTURES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))


def path(name):
    """The path of tests/fixtures/<name>."""
    return os.path.join(FIXTURES, name)


def read(name):
    """The bytes of tests/fixtures/<name>."""
    with open(path(name), "rb") as f:
        return f.read()


# The Clients database, {"age": 30, "city": "Paris"}, as the library writes it with
# SOURCE_DATE_EPOCH=1700000000: 122 bytes.
CLIENTS_PDB = read("clients.pdb")


def bmp1(width, height, black):
    """A 1-bit BMP of width x height pixels; black is a set of (x, y), (0, 0) top left."""
    row = ((width + 31) // 32) * 4
    pixels = bytearray()
    for y in reversed(range(height)):
        line = bytearray(row)
        for x in range(width):
            if (x, y) not in black:
                line[x // 8] |= 0x80 >> (x % 8)  # palette 1 is white
        pixels += line
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels), 2835, 2835, 2, 2)
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + palette + bytes(pixels)
