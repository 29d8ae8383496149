#!/usr/bin/env python3
"""Draws ZUDAFEN's icon (a sheet with a row of tick boxes and a pennant on
a pole) as 32 x 32 and 16 x 16 24-bit images into appedit.ico."""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'scripts', 'art'))
from icon_file import canvas, write_icon


def draw(size):
    px, rect = canvas(size)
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


write_icon(sys.argv[1] if len(sys.argv) > 1 else 'appedit.ico', draw)
