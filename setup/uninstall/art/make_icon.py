#!/usr/bin/env python3
"""Draws ZUD1UNIK's icon (a grey printer with a sheet, a red bar across it
for removal) as 32 x 32 and 16 x 16 24-bit images into uninstall.ico."""
import struct, sys

def draw(size):
    s = size / 32.0
    px = [[None] * size for _ in range(size)]  # None: transparent
    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), max(int(y0 * s) + 1, int(y1 * s))):
            for x in range(int(x0 * s), max(int(x0 * s) + 1, int(x1 * s))):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = c
    white, black, grey, dark, red = (255,255,255), (0,0,0), (192,192,192), (96,96,96), (208,24,24)
    rect(9, 2, 23, 12, black)      # the sheet going in
    rect(10, 3, 22, 12, white)
    rect(12, 5, 20, 6, dark)
    rect(12, 8, 18, 9, dark)
    rect(3, 11, 29, 25, black)     # the printer's body
    rect(4, 12, 28, 24, grey)
    rect(6, 20, 26, 22, dark)      # the paper slot
    rect(23, 14, 26, 16, (0,160,0))  # its lamp
    rect(7, 24, 25, 30, black)     # the sheet coming out
    rect(8, 24, 24, 29, white)
    rect(1, 15, 31, 19, red)       # the removal bar
    return px
def image(size):
    px = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    row_bytes = (size * 3 + 3) & ~3
    xor = b''
    for y in reversed(range(size)):
        row = b''.join(bytes((c[2], c[1], c[0])) if c else b'\0\0\0' for c in px[y])
        xor += row + b'\0' * (row_bytes - len(row))
    mask_bytes = ((size + 31) // 32) * 4
    mask = b''
    for y in reversed(range(size)):
        bits = 0
        row = bytearray(mask_bytes)
        for x in range(size):
            if px[y][x] is None:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(row)
    return header + xor + mask

images = [image(32), image(16)]
out = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in zip((32, 16), images):
    out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 24, len(data), offset)
    offset += len(data)
out += b''.join(images)
open(sys.argv[1] if len(sys.argv) > 1 else 'uninstall.ico', 'wb').write(out)
