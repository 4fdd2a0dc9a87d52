#!/usr/bin/env python3
"""Draws resources/logo.png, the maker's mark shown in the editor's left column.

A ring emblem (six faint strings, a signal wave and a bold V) above the
"VESKWOOD" wordmark and a small "AUDIO" line, in cyan and cream on a transparent
background, so it sits on the editor's dark backdrop. Standard library only:
every shape is an anti-aliased distance field composited into an RGBA buffer.

Usage: python3 tools/logo/make_logo.py [output.png]
"""
import math
import os
import struct
import sys
import zlib

W, H = 320, 470
CYAN = (0x19, 0xF0, 0xD8)
CREAM = (0xF7, 0xEC, 0xD2)
PANEL = (0x18, 0x1D, 0x2A)

pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(W * H)]  # premultiplied RGBA, 0..1


def over(x, y, colour, alpha):
    if alpha <= 0.0 or not (0 <= x < W and 0 <= y < H):
        return
    alpha = min(alpha, 1.0)
    p = pixels[y * W + x]
    keep = 1.0 - alpha
    for i in range(3):
        p[i] = colour[i] / 255.0 * alpha + p[i] * keep
    p[3] = alpha + p[3] * keep


def coverage(distance, half_width):
    return max(0.0, min(1.0, half_width + 0.5 - distance))


def paint(bbox, colour, alpha, field):
    """field(px, py) -> coverage 0..1 at the pixel centre."""
    x0, y0, x1, y1 = (int(math.floor(v)) for v in bbox)
    for y in range(max(y0, 0), min(y1 + 1, H)):
        for x in range(max(x0, 0), min(x1 + 1, W)):
            c = field(x + 0.5, y + 0.5)
            if c > 0.0:
                over(x, y, colour, alpha * c)


def seg_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def polylines_field(lines, half_width):
    segments = [(a[0], a[1], b[0], b[1]) for line in lines for a, b in zip(line, line[1:])]

    def field(px, py):
        d = min(seg_distance(px, py, *s) for s in segments)
        return coverage(d, half_width)

    return field


def bbox_of(lines, pad):
    xs = [p[0] for line in lines for p in line]
    ys = [p[1] for line in lines for p in line]
    return (min(xs) - pad, min(ys) - pad, max(xs) + pad, max(ys) + pad)


def stroke(lines, colour, width, alpha=1.0):
    hw = width / 2.0
    paint(bbox_of(lines, hw + 2), colour, alpha, polylines_field(lines, hw))


# ---------------------------------------------------------------- the emblem
CX, CY, R = 160.0, 186.0, 118.0


def emblem():
    # Soft cyan halo outside the ring.
    def halo(px, py):
        d = math.hypot(px - CX, py - CY) - R
        return math.exp(-(d / 9.0) ** 2) * 0.35 if d > 0 else 0.0

    paint((CX - R - 40, CY - R - 40, CX + R + 40, CY + R + 40), CYAN, 0.5, halo)

    # Dark face of the dial.
    paint((CX - R, CY - R, CX + R, CY + R), PANEL, 0.92,
          lambda px, py: coverage(math.hypot(px - CX, py - CY) - (R - 4), 0.0) if math.hypot(px - CX, py - CY) > R - 5 else 1.0)

    inner = R - 16

    # Six strings, fading towards the rim.
    for i in range(6):
        sx = CX + (i - 2.5) * 15.0

        def string(px, py, sx=sx):
            r = math.hypot(px - CX, py - CY)
            if r > inner:
                return 0.0
            fade = 1.0 - (r / inner) ** 4
            return coverage(abs(px - sx), 0.55) * fade

        paint((sx - 3, CY - inner, sx + 3, CY + inner), CREAM, 0.22, string)

    # A signal passing through: a wave that swells in the middle of the dial.
    def wave_y(x):
        u = (x - (CX - inner)) / (2 * inner)
        envelope = math.sin(math.pi * max(0.0, min(1.0, u))) ** 1.5
        return CY + 22.0 * envelope * math.sin(2 * math.pi * 2.2 * u + 0.6), envelope

    def wave(px, py):
        if math.hypot(px - CX, py - CY) > inner:
            return 0.0
        y, _ = wave_y(px)
        slope = (wave_y(px + 0.5)[0] - wave_y(px - 0.5)[0])
        d = abs(py - y) / math.sqrt(1.0 + slope * slope)
        return coverage(d, 1.6)

    paint((CX - inner, CY - 40, CX + inner, CY + 40), CYAN, 0.95, wave)

    # Rings.
    paint((CX - R - 4, CY - R - 4, CX + R + 4, CY + R + 4), CYAN, 1.0,
          lambda px, py: coverage(abs(math.hypot(px - CX, py - CY) - R), 2.2))
    paint((CX - inner - 3, CY - inner - 3, CX + inner + 3, CY + inner + 3), CREAM, 0.35,
          lambda px, py: coverage(abs(math.hypot(px - CX, py - CY) - inner), 0.6))

    # Twelve scale ticks between the rings, like a dial's markings.
    ticks = []
    for i in range(12):
        a = i * math.pi / 6.0
        ticks.append([(CX + math.cos(a) * (inner + 4), CY + math.sin(a) * (inner + 4)),
                      (CX + math.cos(a) * (R - 6), CY + math.sin(a) * (R - 6))])
    stroke(ticks, CREAM, 1.6, 0.55)

    # The bold V.
    stroke([[(CX - 46, CY - 58), (CX, CY + 62), (CX + 46, CY - 58)]], CREAM, 15.0)


# ---------------------------------------------------------------- lettering
def arc(cx, cy, rx, ry, a0, a1, steps=18):
    return [(cx + rx * math.cos(a0 + (a1 - a0) * i / steps), cy - ry * math.sin(a0 + (a1 - a0) * i / steps))
            for i in range(steps + 1)]


# Glyphs in a unit box (y down); the second value is the advance width.
GLYPHS = {
    "V": ([[(0, 0), (0.5, 1), (1, 0)]], 1.0),
    "E": ([[(0.85, 0), (0, 0), (0, 1), (0.85, 1)], [(0, 0.5), (0.7, 0.5)]], 0.85),
    "S": ([arc(0.5, 0.25, 0.48, 0.25, math.radians(20), math.radians(270))
           + arc(0.5, 0.75, 0.48, 0.25, math.radians(90), math.radians(-160))[1:]], 1.0),
    "K": ([[(0, 0), (0, 1)], [(0.9, 0), (0, 0.58)], [(0.3, 0.4), (0.95, 1)]], 0.95),
    "W": ([[(0, 0), (0.28, 1), (0.65, 0.3), (1.02, 1), (1.3, 0)]], 1.3),
    "O": ([arc(0.55, 0.5, 0.55, 0.5, 0, 2 * math.pi, 40)], 1.1),
    "D": ([[(0.45, 1), (0, 1), (0, 0), (0.45, 0)] + arc(0.45, 0.5, 0.5, 0.5, math.pi / 2, -math.pi / 2, 24)[1:]], 0.95),
    "A": ([[(0, 1), (0.5, 0), (1, 1)], [(0.22, 0.64), (0.78, 0.64)]], 1.0),
    "U": ([[(0, 0), (0, 0.55)] + arc(0.5, 0.55, 0.5, 0.45, math.pi, 2 * math.pi, 20)[1:] + [(1, 0)]], 1.0),
    "I": ([[(0, 0), (0, 1)]], 0.0),
}


def text_lines(text, x, y, height, tracking):
    lines, pen = [], x
    for ch in text:
        strokes, advance = GLYPHS[ch]
        lines.append([[(pen + px * height * 0.62, y + py * height) for px, py in s] for s in strokes])
        pen += advance * height * 0.62 + tracking
    return lines, pen - tracking - x


def centred_text(text, y, height, tracking, colour, width, alpha=1.0):
    _, total = text_lines(text, 0, y, height, tracking)
    glyphs, _ = text_lines(text, (W - total) / 2.0, y, height, tracking)
    for g in glyphs:
        stroke(g, colour, width, alpha)
    return (W - total) / 2.0, total


def wordmark():
    centred_text("VESKWOOD", 350, 32, 9.0, CREAM, 4.6)
    left, total = centred_text("AUDIO", 402, 13, 11.0, CYAN, 2.2)
    # Short rules either side of "AUDIO".
    stroke([[(left - 60, 408.5), (left - 16, 408.5)], [(left + total + 16, 408.5), (left + total + 60, 408.5)]],
           CYAN, 1.4, 0.7)


def write_png(path):
    raw = bytearray()
    for y in range(H):
        raw.append(0)
        for x in range(W):
            r, g, b, a = pixels[y * W + x]
            if a > 0:
                r, g, b = r / a, g / a, b / a
            raw.extend(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources", "logo.png")
    emblem()
    wordmark()
    write_png(out)
