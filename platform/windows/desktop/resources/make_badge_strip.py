#!/usr/bin/python3
# Writes badge_strip.png, the taskbar badge's sprite strip: ten cells of 18 by 18 pixels side by side, each a
# red disc with a white figure (1 to 9, then 9 and a plus sign) inside a transparent margin of one pixel.
# Run it again only to change the drawing; the PNG is kept in the tree.
import struct
import sys
import zlib

# 3 by 5 figures, a row per string.
GLYPHS = {
    '1': ['.#.', '##.', '.#.', '.#.', '###'], '2': ['##.', '..#', '.#.', '#..', '###'],
    '3': ['##.', '..#', '.#.', '..#', '##.'], '4': ['#.#', '#.#', '###', '..#', '..#'],
    '5': ['###', '#..', '##.', '..#', '##.'], '6': ['.##', '#..', '###', '#.#', '###'],
    '7': ['###', '..#', '.#.', '.#.', '.#.'], '8': ['###', '#.#', '###', '#.#', '###'],
    '9': ['###', '#.#', '###', '..#', '##.'], '+': ['...', '.#.', '###', '.#.', '...'],
}
CELL, SIZE = 18, 16
width, height = CELL * 10, CELL
pixels = [[(0, 0, 0, 0)] * width for _ in range(height)]


def draw_glyph(glyph, left, top, scale):
    for gy, row in enumerate(GLYPHS[glyph]):
        for gx, on in enumerate(row):
            if on != '#':
                continue
            for dy in range(scale):
                for dx in range(scale):
                    pixels[top + gy * scale + dy][left + gx * scale + dx] = (255, 255, 255, 255)


for cell in range(10):
    x0 = cell * CELL + 1
    for y in range(SIZE):
        for x in range(SIZE):
            if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 8.0 ** 2:
                pixels[1 + y][x0 + x] = (220, 30, 30, 255)
    if cell < 9:
        draw_glyph(str(cell + 1), x0 + 5, 1 + 3, 2)
    else:
        draw_glyph('9', x0 + 2, 1 + 3, 2)
        draw_glyph('+', x0 + 9, 1 + 5, 1)

raw = b''.join(b'\0' + bytes(c for p in row for c in p) for row in pixels)


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
       chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
with open(sys.argv[1] if len(sys.argv) > 1 else 'badge_strip.png', 'wb') as out:
    out.write(png)
