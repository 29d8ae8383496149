#!/usr/bin/env python3
"""Draws ZUD1UNIK's icon (a grey printer with a sheet, a red bar across it
for removal) as 32 x 32 and 16 x 16 24-bit images into uninstall.ico."""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'scripts', 'art'))
from icon_file import canvas, write_icon


def draw(size):
    px, rect = canvas(size)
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


write_icon(sys.argv[1] if len(sys.argv) > 1 else 'uninstall.ico', draw)
