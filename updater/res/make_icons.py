#!/usr/bin/env python3
"""Draws the updater's images, the same bytes on every run.

    make_icons.py OUTPUT_DIR   writes Ardvane.ico (the program's icon), the Install Patch
                               glyph as CheckBadge_<pixels>.bmp, one per size, and
                               CheckBadge.rc, which names them as bitmap resources

The glyph is kept as bitmaps, not as an icon: the shell shows the first icon group of an
executable as the program's icon, so the program's icon must be the only one.

Each image is drawn for its own size (4 x 4 samples per pixel for smooth edges), so the
glyph stays crisp at every DPI instead of being stretched from 16 pixels.
"""
import math
import struct
import sys
from pathlib import Path

SAMPLES = 4


def render(size, shade):
    """shade(x, y) -> (r, g, b, a) in 0..1 for a point in 0..1 coordinates."""
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = shade(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                color = [c / acc[3] for c in acc[:3]]
            else:
                color = [0, 0, 0]
            row.append(tuple(round(c * 255) for c in color) + (round(alpha * 255),))
        pixels.append(row)
    return pixels


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def check_badge(size):
    """A green octagonal badge with a white check mark."""
    margin = 0.5 / size
    half = 0.5 - margin
    cut = half * (2 - math.sqrt(2))  # corner cut of a regular octagon
    stroke = max(0.075, 1.0 / size)

    def shade(x, y):
        ux, uy = abs(x - 0.5), abs(y - 0.5)
        if ux > half or uy > half or ux + uy > 2 * half - cut:
            return (0, 0, 0, 0)
        check = min(segment_distance(x, y, 0.26, 0.52, 0.43, 0.69),
                    segment_distance(x, y, 0.43, 0.69, 0.75, 0.33))
        if check < stroke:
            return (1, 1, 1, 1)
        edge = 2 * half - cut - (ux + uy)
        green = (0.13, 0.55, 0.13) if edge > 1.2 / size else (0.08, 0.40, 0.08)
        return green + (1,)

    return render(size, shade)


def program_window(size):
    """A generic program window: frame, blue title bar, white client area with text lines."""
    px = 1.0 / size

    def shade(x, y):
        left, top, right, bottom = 0.06, 0.12, 0.94, 0.88
        if not (left <= x <= right and top <= y <= bottom):
            return (0, 0, 0, 0)
        if x < left + px or x > right - px or y < top + px or y > bottom - px:
            return (0.25, 0.30, 0.40, 1)
        if y < top + 0.2:
            if x > right - 0.16 and y > top + 0.05 and y < top + 0.15:
                return (0.85, 0.30, 0.25, 1)
            return (0.20, 0.45, 0.80, 1)
        for line_top, line_right in ((0.42, 0.78), (0.56, 0.66), (0.70, 0.72)):
            if line_top <= y <= line_top + max(0.06, px) and left + 0.12 <= x <= line_right:
                return (0.60, 0.64, 0.70, 1)
        return (1, 1, 1, 1)

    return render(size, shade)


def dib(pixels):
    size = len(pixels)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    color = b''.join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + color + bytes(mask)


def write_ico(path, images):
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for pixels in images:
        size = len(pixels)
        blob = dib(pixels)
        entries.append(struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    Path(path).write_bytes(struct.pack('<HHH', 0, 1, len(images)) + b''.join(entries) + b''.join(blobs))


def write_bmp(path, pixels):
    """A 32-bit bottom-up bitmap with straight (not premultiplied) alpha."""
    size = len(pixels)
    color = b''.join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    header = struct.pack('<IiiHHIIiiII', 40, size, size, 1, 32, 0, len(color), 0, 0, 0, 0)
    file_header = struct.pack('<2sIHHI', b'BM', 14 + len(header) + len(color), 0, 0, 14 + len(header))
    Path(path).write_bytes(file_header + header + color)


def write_glyph(out, name, draw, sizes):
    lines = ['// Drawn by make_icons.py: the %s glyph at every size it is drawn for.' % name]
    for size in sizes:
        write_bmp(out / ('%s_%d.bmp' % (name, size)), draw(size))
        lines.append('%s_%d BITMAP "%s_%d.bmp"' % (name.upper(), size, name, size))
    (out / ('%s.rc' % name)).write_text('\n'.join(lines) + '\n')


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    write_ico(out / 'Ardvane.ico', [program_window(s) for s in (16, 24, 32, 48)])
    write_glyph(out, 'CheckBadge', check_badge, (16, 20, 24, 28, 32, 40, 48, 64))


if __name__ == '__main__':
    main()
