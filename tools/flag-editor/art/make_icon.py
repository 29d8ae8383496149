#!/usr/bin/env python3
"""Draws ZUDAFEN's icon (a sheet with a row of tick boxes and a pennant on
a pole) as 32 x 32 and 16 x 16 24-bit images into appedit.ico."""
import struct, sys

def draw(size):
    s = size / 32.0
    px = [[None] * size for _ in range(size)]  # None: transparent
    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), max(int(y0 * s) + 1, int(y1 * s))):
            for x in range(int(x0 * s), max(int(x0 * s) + 1, int(x1 * s))):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = c
    white, black, grey, navy, red, green = (255,255,255), (0,0,0), (128,128,128), (0,0,128), (200,32,32), (0,128,0)
    rect(3, 6, 25, 30, black)      # the sheet's outline
    rect(4, 7, 24, 29, white)
    for row in range(3):           # three rows of tick boxes
        y = 10 + row * 6
        rect(6, y, 10, y + 4, grey)
        rect(7, y + 1, 9, y + 3, white)
        if row != 1:
            rect(7, y + 1, 9, y + 3, green)
        rect(12, y + 1, 22, y + 3, navy)
    rect(26, 2, 28, 31, black)     # the pole
    for i in range(8):             # the pennant, narrowing to the right
        rect(28, 3 + i // 2, 28 + 4 - abs(4 - i // 1) // 2, 4 + i // 2, red)
    rect(28, 3, 31, 9, red)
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
open(sys.argv[1] if len(sys.argv) > 1 else 'appedit.ico', 'wb').write(out)
