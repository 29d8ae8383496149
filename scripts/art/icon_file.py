"""Writes .ico files of 24-bit images drawn on a 32-unit grid, as the
programs' own icons are drawn (see each program's art/make_icon.py)."""
import struct


def canvas(size):
    """A size x size picture (None: transparent) and a rect(x0, y0, x1, y1,
    colour) that fills a rectangle given in 32ths of the side."""
    s = size / 32.0
    px = [[None] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), max(int(y0 * s) + 1, int(y1 * s))):
            for x in range(int(x0 * s), max(int(x0 * s) + 1, int(x1 * s))):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = c
    return px, rect


def _image(px):
    size = len(px)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    row_bytes = (size * 3 + 3) & ~3
    xor = b''
    for y in reversed(range(size)):
        row = b''.join(bytes((c[2], c[1], c[0])) if c else b'\0\0\0' for c in px[y])
        xor += row + b'\0' * (row_bytes - len(row))
    mask_bytes = ((size + 31) // 32) * 4
    mask = b''
    for y in reversed(range(size)):
        row = bytearray(mask_bytes)
        for x in range(size):
            if px[y][x] is None:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(row)
    return header + xor + mask


def write_icon(path, draw, sizes=(32, 16)):
    """Draws draw(size) -> pixels at each size into one .ico file."""
    images = [_image(draw(size)) for size in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 24, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open(path, 'wb') as f:
        f.write(out)
