#!/usr/bin/env python3
"""Draws Quillbeat's pictures: the six tool icons (ui/icons/{key}.png, 128 x 128 RGBA) and the
application icon (icons/128x128.png and icons/256x256.png, the artwork of ui/mark.svg).

Pure Python 3 standard library. Shapes are drawn from signed distances, so every edge is smooth,
and the opaque extent of each tool icon is exactly the covered width the page's icon table gives,
centred. Run from anywhere:  python3 tools/make_icons.py
"""

import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIZE = 128

# ---- Signed distances (negative inside), in pixel units -------------------------------------


def sd_round_box(px, py, x0, y0, x1, y1, radii):
    """Box from (x0, y0) to (x1, y1); radii = (top-left, top-right, bottom-right, bottom-left)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2, (y1 - y0) / 2
    x, y = px - cx, py - cy
    if y < 0:
        r = radii[0] if x < 0 else radii[1]
    else:
        r = radii[3] if x < 0 else radii[2]
    qx, qy = abs(x) - hx + r, abs(y) - hy + r
    return min(max(qx, qy), 0.0) + math.hypot(max(qx, 0.0), max(qy, 0.0)) - r


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def sd_segment(px, py, ax, ay, bx, by, r):
    """A stroke with round ends from a to b, half-width r."""
    ex, ey = bx - ax, by - ay
    wx, wy = px - ax, py - ay
    t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
    return math.hypot(wx - ex * t, wy - ey * t) - r


def sd_polygon(px, py, points):
    d = (px - points[0][0]) ** 2 + (py - points[0][1]) ** 2
    sign = 1.0
    j = len(points) - 1
    for i, (vx, vy) in enumerate(points):
        ux, uy = points[j]
        ex, ey = ux - vx, uy - vy
        wx, wy = px - vx, py - vy
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        bx, by = wx - ex * t, wy - ey * t
        d = min(d, bx * bx + by * by)
        conditions = (py >= vy, py < uy, ex * wy > ey * wx)
        if all(conditions) or not any(conditions):
            sign = -sign
        j = i
    return sign * math.sqrt(d)


def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


# ---- Painting -------------------------------------------------------------------------------


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255 for i in (1, 3, 5))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


class Layer:
    """One shape: a distance function (or several, joined) and a colour that may vary with y."""

    def __init__(self, distances, colour, clip=None):
        self.distances = distances
        self.colour = colour
        self.clip = clip

    def sample(self, px, py):
        d = min(f(px, py) for f in self.distances)
        alpha = coverage(d)
        if alpha and self.clip is not None:
            alpha *= coverage(self.clip(px, py))
        colour = self.colour(px, py) if callable(self.colour) else self.colour
        return colour, alpha


def paint(size, layers):
    """Composites the layers, first at the bottom, into straight-alpha RGBA bytes."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            r = g = b = a = 0.0  # premultiplied
            for layer in layers:
                colour, alpha = layer.sample(px, py)
                if alpha == 0.0:
                    continue
                keep = 1.0 - alpha
                r = colour[0] * alpha + r * keep
                g = colour[1] * alpha + g * keep
                b = colour[2] * alpha + b * keep
                a = alpha + a * keep
            if a > 0.0:
                row += bytes((round(r / a * 255), round(g / a * 255), round(b / a * 255), round(a * 255)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


# ---- Tool icons -----------------------------------------------------------------------------

WHITE = (1.0, 1.0, 1.0)


def vertical(top, bottom, y0, y1):
    a, b = hex_colour(top), hex_colour(bottom)
    return lambda px, py: mix(a, b, max(0.0, min(1.0, (py - y0) / (y1 - y0))))


def tool_icon(covered, shape, top, bottom, drawing):
    """An icon whose artwork covers exactly `covered` pixels, centred in the 128-pixel square.

    shape is "square" (rounded square) or "round"; drawing lists strokes and fills in a 24-unit
    square that is scaled into the middle of the artwork."""
    m = (SIZE - covered) / 2
    lo, hi = m, SIZE - m
    if shape == "round":
        base = lambda px, py: sd_circle(px, py, SIZE / 2, SIZE / 2, covered / 2)  # noqa: E731
    else:
        r = covered * 0.23
        base = lambda px, py: sd_round_box(px, py, lo, lo, hi, hi, (r, r, r, r))  # noqa: E731
    layers = [Layer([base], vertical(top, bottom, lo, hi))]

    scale = covered * 0.62 / 24
    to_px = lambda v: SIZE / 2 + (v - 12) * scale  # noqa: E731
    for kind, *args in drawing:
        if kind == "line":
            (ax, ay), (bx, by), width = args
            f = (lambda a, b, c, d, w: lambda px, py: sd_segment(px, py, a, b, c, d, w))(
                to_px(ax), to_px(ay), to_px(bx), to_px(by), width * scale / 2)
        elif kind == "ring":
            (cx, cy), radius, width = args
            f = (lambda c, d, rr, w: lambda px, py: abs(sd_circle(px, py, c, d, rr)) - w)(
                to_px(cx), to_px(cy), radius * scale, width * scale / 2)
        elif kind == "disc":
            (cx, cy), radius = args
            f = (lambda c, d, rr: lambda px, py: sd_circle(px, py, c, d, rr))(to_px(cx), to_px(cy), radius * scale)
        else:  # "poly"
            points = [(to_px(x), to_px(y)) for x, y in args[0]]
            f = (lambda pts: lambda px, py: sd_polygon(px, py, pts))(points)
        layers.append(Layer([f], WHITE, clip=base))
    return paint(SIZE, layers)


STROKE = 2.3

TOOLS = {
    # key: (covered pixels, shape, gradient top, gradient bottom, drawing)
    "vantor": (114, "square", "#274b8f", "#3a8fe0", [
        ("ring", (10.5, 10.5), 6, STROKE),
        ("line", (15, 15), (20, 20), STROKE * 1.2),
    ]),
    "mellic": (114, "square", "#5a2d8c", "#b25ad8", [
        ("line", (5, 19), (5, 12), STROKE * 1.3),
        ("line", (12, 19), (12, 5), STROKE * 1.3),
        ("line", (19, 19), (19, 9), STROKE * 1.3),
    ]),
    "orlend": (114, "square", "#0e5a49", "#23b083", [
        ("line", (6, 7), (18, 7), STROKE),
        ("line", (6, 12), (18, 12), STROKE),
        ("line", (6, 17), (13, 17), STROKE),
    ]),
    "pasquen": (120, "square", "#b8322c", "#ff8c5a", [
        ("disc", (12, 9.5), 4.2),
        ("line", (4.5, 16), (19.5, 16), STROKE),
        ("line", (7.5, 20), (16.5, 20), STROKE),
    ]),
    "torvish": (112, "square", "#8a4a06", "#f1a227", [
        ("poly", [(3, 19.5), (9.5, 7.5), (13.5, 14), (16.5, 10.5), (21, 19.5)]),
    ]),
    "quenby": (104, "round", "#33298a", "#6d5dff", [
        ("line", (12, 3), (20, 7), STROKE),
        ("line", (20, 7), (20, 17), STROKE),
        ("line", (20, 17), (12, 21), STROKE),
        ("line", (12, 21), (4, 17), STROKE),
        ("line", (4, 17), (4, 7), STROKE),
        ("line", (4, 7), (12, 3), STROKE),
        ("line", (4, 7), (12, 11), STROKE),
        ("line", (12, 11), (20, 7), STROKE),
        ("line", (12, 11), (12, 21), STROKE),
    ]),
}

# ---- Application icon (the emblem of ui/mark.svg) -------------------------------------------


def emblem(size):
    k = size / 256

    def at(f):
        return lambda px, py: f(px / k, py / k) * k

    outer = at(lambda x, y: sd_round_box(x, y, 0, 0, 256, 256, (58, 58, 58, 58)))
    layers = [
        Layer([outer], hex_colour("#0e0b1d")),
        Layer([at(lambda x, y: abs(sd_round_box(x, y, 2, 2, 254, 254, (56, 56, 56, 56))) - 1.5)],
              hex_colour("#2a2347"), clip=outer),
        Layer([at(lambda x, y: sd_round_box(x, y, 58, 150, 198, 198, (0, 0, 14, 14)))], hex_colour("#8b7bff")),
    ]
    for x, top, colour in ((86, 96, "#6cc8ff"), (110, 70, "#ff7f97"), (134, 86, "#ffc46b"),
                           (158, 62, "#b9e769"), (182, 100, "#6cc8ff")):
        bar = (lambda bx, bt: at(lambda px, py: sd_segment(px, py, bx, 130, bx, bt, 7)))(x, top)
        layers.append(Layer([bar], hex_colour(colour)))
    return paint(size, layers)


def main():
    for key, (covered, shape, top, bottom, drawing) in TOOLS.items():
        write_png(ROOT / "ui" / "icons" / f"{key}.png", SIZE, tool_icon(covered, shape, top, bottom, drawing))
    for size in (128, 256):
        write_png(ROOT / "icons" / f"{size}x{size}.png", size, emblem(size))


if __name__ == "__main__":
    main()
