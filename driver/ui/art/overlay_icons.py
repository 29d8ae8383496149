#!/usr/bin/env python3
"""Draws the Overlay dialog's placement icons and writes them as .ico files
(16 x 16 and 32 x 32, 24 bits with a transparency mask):

  overlay_over.ico       the form drawn over the page's text (Foreground)
  overlay_over_off.ico   the same, greyed
  overlay_behind.ico     the form lying behind the page's text (Background)
  overlay_behind_off.ico the same, greyed

Run from this folder: python3 overlay_icons.py
"""
import struct

CLEAR = None
WHITE = (255, 255, 255)
INK = (32, 32, 32)
FORM = (40, 96, 200)
FORM_LIGHT = (170, 196, 240)


def draw(size, over, grey):
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    def frame(x0, y0, x1, y1, colour, t=2):
        rect(x0, y0, x1, y0 + t, colour)
        rect(x0, y1 - t, x1, y1, colour)
        rect(x0, y0, x0 + t, y1, colour)
        rect(x1 - t, y0, x1, y1, colour)

    # The sheet of paper.
    rect(5, 2, 27, 30, WHITE)
    frame(5, 2, 27, 30, INK, 1)
    text = [(8, 6 + 4 * i, 24 - (i % 2) * 5) for i in range(6)]

    def lines():
        for x0, y, x1 in text:
            rect(x0, y, x1, y + 2, INK)

    def form():
        rect(11, 10, 23, 24, FORM_LIGHT if not over else CLEAR)
        frame(11, 10, 23, 24, FORM, 2)
        rect(14, 14, 20, 16, FORM)
        rect(14, 18, 20, 20, FORM)

    if over:
        lines()
        form()
    else:
        form()
        lines()
    if grey:
        for row in px:
            for i, c in enumerate(row):
                if c is not None:
                    g = (c[0] * 30 + c[1] * 59 + c[2] * 11) // 100
                    g = 128 + g // 2
                    row[i] = (g, g, g)
    return px


def icon_image(px):
    size = len(px)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    stride = (size * 3 + 3) // 4 * 4
    mask_stride = (size + 31) // 32 * 4
    xor = b''
    mask = b''
    for row in reversed(px):
        line = b''.join(bytes((c[2], c[1], c[0])) if c else b'\0\0\0' for c in row)
        xor += line + b'\0' * (stride - len(line))
        bits = 0
        m = bytearray(mask_stride)
        for x, c in enumerate(row):
            if c is None:
                m[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(m)
    return header + xor + mask


def write_ico(path, images):
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for size, blob in images:
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 24, len(blob), offset)
        offset += len(blob)
        blobs.append(blob)
    with open(path, 'wb') as f:
        f.write(out + b''.join(blobs))


for name, over, grey in [('overlay_over', True, False), ('overlay_over_off', True, True),
                         ('overlay_behind', False, False), ('overlay_behind_off', False, True)]:
    write_ico(name + '.ico', [(size, icon_image(draw(size, over, grey))) for size in (32, 16)])
