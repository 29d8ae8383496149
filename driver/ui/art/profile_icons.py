#!/usr/bin/env python3
"""Draws the profile icons and writes them as 16 x 16 .ico files (24 bits
with a transparency mask):

  profile_00.ico .. profile_35.ico  six shapes in six colours
  arrow_up.ico, arrow_up_pressed.ico, arrow_up_off.ico
  arrow_down.ico, arrow_down_pressed.ico, arrow_down_off.ico
  profile_modified.ico              the mark of a changed profile

Run from this folder: python3 profile_icons.py
"""
import struct

SIZE = 16
INK = (32, 32, 32)
COLOURS = [(200, 40, 40), (40, 140, 60), (40, 90, 200), (220, 150, 20), (140, 60, 170), (20, 150, 160)]
FACE = (212, 208, 200)
SHADOW = (128, 128, 128)
LIGHT = (255, 255, 255)
GREY = (160, 160, 160)


def blank():
    return [[None] * SIZE for _ in range(SIZE)]


def inside(shape, x, y):
    cx, cy = x - 7.5, y - 7.5
    if shape == 0:  # sheet with a folded corner
        return 2 <= x <= 13 and 1 <= y <= 14 and not (x - 9 > y - 1)
    if shape == 1:  # disc
        return cx * cx + cy * cy <= 42
    if shape == 2:  # diamond
        return abs(cx) + abs(cy) <= 7.5
    if shape == 3:  # triangle
        return y >= 2 and y <= 14 and abs(cx) <= (y - 1) * 0.55
    if shape == 4:  # star of two squares
        return (abs(cx) <= 5 and abs(cy) <= 5) or abs(cx) + abs(cy) <= 7.5
    return 2 <= x <= 13 and 3 <= y <= 12 and not (5 <= x <= 10 and 6 <= y <= 9)  # frame


def profile_icon(shape, colour):
    px = blank()
    for y in range(SIZE):
        for x in range(SIZE):
            if inside(shape, x, y):
                edge = any(not inside(shape, x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                px[y][x] = INK if edge else colour
    return px


def arrow(up, state):
    px = [[FACE] * SIZE for _ in range(SIZE)]
    hi, lo = (SHADOW, LIGHT) if state == 'pressed' else (LIGHT, SHADOW)
    for i in range(SIZE):
        px[0][i] = px[i][0] = hi
        px[SIZE - 1][i] = px[i][SIZE - 1] = lo
    ink = GREY if state == 'off' else INK
    shift = 1 if state == 'pressed' else 0
    for row in range(5):
        y = (5 + row if up else 10 - row) + shift
        for x in range(7 - row + shift, 9 + row + shift):
            px[y][x] = ink
    return px


def modified_mark():
    px = blank()
    for i in range(9):  # a pencil stroke from bottom left to top right
        for w in range(2):
            px[12 - i][2 + i + w] = (200, 40, 40)
    for i in range(3):
        px[13][1 + i] = INK
    return px


def icon_image(px):
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    stride = (SIZE * 3 + 3) // 4 * 4
    mask_stride = (SIZE + 31) // 32 * 4
    xor = b''
    mask = b''
    for row in reversed(px):
        line = b''.join(bytes((c[2], c[1], c[0])) if c else b'\0\0\0' for c in row)
        xor += line + b'\0' * (stride - len(line))
        m = bytearray(mask_stride)
        for x, c in enumerate(row):
            if c is None:
                m[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(m)
    return header + xor + mask


def write_ico(path, px):
    blob = icon_image(px)
    out = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 24, len(blob), 22)
    with open(path, 'wb') as f:
        f.write(out + blob)


for n in range(36):
    write_ico('profile_%02d.ico' % n, profile_icon(n // 6, COLOURS[n % 6]))
for up in (True, False):
    base = 'arrow_up' if up else 'arrow_down'
    write_ico(base + '.ico', arrow(up, 'normal'))
    write_ico(base + '_pressed.ico', arrow(up, 'pressed'))
    write_ico(base + '_off.ico', arrow(up, 'off'))
write_ico('profile_modified.ico', modified_mark())
