#!/usr/bin/env python3
"""Writes the demo's client photos, examples/photos/NN-XY.bmp: 32 x 32 monochrome BMP
files (1 bit per pixel) showing the client's initials in a frame. Run once; the files
are committed beside clients.jsonl."""

import os
import struct

SIZE = 32

# 5 x 7 glyphs of the letters the initials need, one string per row, "#" black.
FONT = {
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "G": [" ####", "#    ", "#    ", "# ###", "#   #", "#   #", " ### "],
    "H": ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "J": ["  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "],
    "K": ["#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
}

CLIENTS = ["AL", "AT", "GH", "EN", "MC", "NB", "SK", "SR", "HL", "KJ", "KG", "H"]


def picture(initials):
    """SIZE x SIZE booleans (True black): a frame and the initials at twice their size."""
    black = [[x in (0, SIZE - 1) or y in (0, SIZE - 1) for x in range(SIZE)] for y in range(SIZE)]
    width = len(initials) * 12 - 2
    left, top = (SIZE - width) // 2, (SIZE - 14) // 2
    for i, letter in enumerate(initials):
        for row, line in enumerate(FONT[letter]):
            for col, mark in enumerate(line):
                if mark == "#":
                    for dy in range(2):
                        for dx in range(2):
                            black[top + 2 * row + dy][left + 12 * i + 2 * col + dx] = True
    return black


def bmp(black):
    """A 1-bit BMP: palette 0 black, 1 white, rows bottom-up, each padded to 4 bytes."""
    height, width = len(black), len(black[0])
    row_size = (width + 31) // 32 * 4
    rows = b""
    for line in reversed(black):
        row = bytearray(row_size)
        for x, is_black in enumerate(line):
            if not is_black:
                row[x // 8] |= 0x80 >> (x % 8)
        rows += bytes(row)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(rows), 2835, 2835, 2, 2)
    offset = 14 + len(info) + 8
    return (b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info +
            bytes([0, 0, 0, 0, 255, 255, 255, 0]) + rows)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "photos")
    os.makedirs(folder, exist_ok=True)
    for number, initials in enumerate(CLIENTS, 1):
        with open(os.path.join(folder, "%02d-%s.bmp" % (number, initials)), "wb") as f:
            f.write(bmp(picture(initials)))


if __name__ == "__main__":
    main()
