#!/usr/bin/env python3
"""Draws the static files of public/ (the app icon in its sizes and the placeholder pictures).

Each file has a fixed size in bytes; the drawing comes in under it and is then padded with a harmless
comment (a PNG tEXt chunk, an SVG comment, a JPEG COM segment). Run from anywhere:

    python3 tools/make_public_files.py [out_dir]

Needs only Python 3 and ImageMagick's convert (for the progressive JPEGs).
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import mark
import png


# ---- coverage of the shapes, in a unit square with y pointing down ----

def arc_distance(px, py, cx, cy, r, a0, a1):
    """Distance from a point to a circular arc (angles in degrees, counter-clockwise with y up)."""
    angle = math.degrees(math.atan2(cy - py, px - cx)) % 360
    lo, hi = a0 % 360, (a0 % 360) + (a1 - a0)
    if lo <= angle <= hi or lo <= angle + 360 <= hi:
        return abs(math.hypot(px - cx, py - cy) - r)
    ends = [(cx + r * math.cos(math.radians(a)), cy - r * math.sin(math.radians(a))) for a in (a0, a1)]
    return min(math.hypot(px - ex, py - ey) for ex, ey in ends)


class Arc:
    def __init__(self, cx, cy, r, a0, a1, width):
        self.cx, self.cy, self.r, self.a0, self.a1, self.half = cx, cy, r, a0, a1, width / 2

    def contains(self, x, y):
        return arc_distance(x, y, self.cx, self.cy, self.r, self.a0, self.a1) <= self.half


class Disc:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def contains(self, x, y):
        return (x - self.cx) ** 2 + (y - self.cy) ** 2 <= self.r ** 2


class RoundRect:
    def __init__(self, x0, y0, x1, y1, radius):
        self.x0, self.y0, self.x1, self.y1, self.radius = x0, y0, x1, y1, radius

    def contains(self, x, y):
        if not (self.x0 <= x <= self.x1 and self.y0 <= y <= self.y1):
            return False
        qx = min(max(x, self.x0 + self.radius), self.x1 - self.radius)
        qy = min(max(y, self.y0 + self.radius), self.y1 - self.radius)
        return (x - qx) ** 2 + (y - qy) ** 2 <= self.radius ** 2


def mark_parts():
    """(centre (u, v), stroke angles (a0, a1) counter-clockwise with y up, colour) of the two halves."""
    ax, ay = mark.ARC_CENTRE
    gap = math.degrees(math.atan2(ay - 0.5, 0.5 - ax))
    return [
        ((ax, ay), (gap + mark.ARC_GAP_HALF_DEGREES, gap + 360 - mark.ARC_GAP_HALF_DEGREES), mark.AMBER),
        ((1 - ax, 1 - ay), (gap + 180 + mark.ARC_GAP_HALF_DEGREES, gap + 540 - mark.ARC_GAP_HALF_DEGREES), mark.CYAN),
    ]


def mark_shapes(x, y, size):
    """The mark in the square (x, y, size) as shapes to render."""
    shapes = []
    for (u, v), (a0, a1), colour in mark_parts():
        cx, cy = x + u * size, y + v * size
        shapes.append((Arc(cx, cy, mark.ARC_RADIUS * size, a0, a1, mark.ARC_WIDTH * size), colour))
        shapes.append((Disc(cx, cy, mark.DOT_RADIUS * size), colour))
    return shapes


def render(width, height, layers, samples=4, background=(0, 0, 0, 0)):
    """Rows of RGBA tuples; layers are (shape, rgb) painted in order with straight-alpha "over"."""
    offsets = [(i + 0.5) / samples for i in range(samples)]
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            r, g, b, a = (c / 255 for c in background)
            for shape, colour in layers:
                hits = sum(shape.contains(px + ox, py + oy) for oy in offsets for ox in offsets)
                if not hits:
                    continue
                cover = hits / (samples * samples)
                out_a = cover + a * (1 - cover)
                r, g, b = ((c / 255 * cover + prev * a * (1 - cover)) / out_a for c, prev in zip(colour, (r, g, b)))
                a = out_a
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(v * 255) for v in (r, g, b, a)))
        rows.append(row)
    return rows


# ---- PNG ----

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp):
    out = bytearray([kind])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out.append((x - predictor) & 0xFF)
    return bytes(out)


def idat_candidates(raw_rows, bpp):
    """Compressed image data for a few filter strategies; the caller picks one that pads cleanly."""
    prev_rows = [bytes(len(raw_rows[0]))] + raw_rows[:-1]
    strategies = [[k] * len(raw_rows) for k in range(5)]
    adaptive = []
    for row, prev in zip(raw_rows, prev_rows):
        best = min(range(5), key=lambda k: sum(min(v, 256 - v) for v in filter_row(k, row, prev, bpp)[1:]))
        adaptive.append(best)
    strategies.append(adaptive)
    out = []
    for kinds in strategies:
        data = b"".join(filter_row(k, row, prev, bpp) for k, row, prev in zip(kinds, raw_rows, prev_rows))
        for level in (9, 8, 6):
            for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED):
                compressor = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
                out.append(compressor.compress(data) + compressor.flush())
    return sorted(set(out), key=lambda data: (len(data), data))


def text_chunk(keyword, filler_size):
    return png.chunk(b"tEXt", keyword + b"\0" + pad_text(filler_size))


def pad_text(size):
    phrase = b"Arvelle. "
    return (phrase * (size // len(phrase) + 1))[:size]


def png_file(header_chunks, raw_rows, bpp, target):
    keyword = b"Comment"
    for idat in idat_candidates(raw_rows, bpp):
        chunks = header_chunks + [png.chunk(b"IDAT", idat)]
        gap = target - len(png.file(chunks))
        room = gap - len(png.chunk(b"tEXt", keyword + b"\0"))
        if room >= 0:
            return png.file(chunks + [text_chunk(keyword, room)])
    smallest = len(idat_candidates(raw_rows, bpp)[0])
    raise SystemExit(f"image data of {smallest} bytes does not fit in {target} bytes")


def rgba_png(rows, target):
    height, width = len(rows), len(rows[0])
    ihdr = png.image_header(width, height, 8, png.RGBA)
    raw = [bytes(v for px in row for v in px) for row in rows]
    return png_file([ihdr], raw, 4, target)


def palette_png(rows, palette, target):
    """4-bit palette image; palette entries are RGBA, alpha going into tRNS."""
    height, width = len(rows), len(rows[0])
    ihdr = png.image_header(width, height, 4, png.PALETTE)
    plte = png.chunk(b"PLTE", bytes(v for entry in palette for v in entry[:3]))
    alphas = [entry[3] for entry in palette]
    while alphas and alphas[-1] == 255:
        alphas.pop()
    trns = png.chunk(b"tRNS", bytes(alphas))
    raw = []
    for row in rows:
        packed = bytearray()
        for i in range(0, width, 2):
            packed.append((row[i] << 4) | (row[i + 1] if i + 1 < width else 0))
        raw.append(bytes(packed))
    return png_file([ihdr, plte, trns], raw, 1, target)


# ---- the pictures ----

def icon_png(size, target, colours, samples=4):
    amber, cyan = colours
    layers = [(shape, amber if colour == mark.AMBER else cyan) for shape, colour in mark_shapes(0, 0, size)]
    return rgba_png(render(size, size, layers, samples), target)


def apple_icon_png(target):
    size = 180
    tile = RoundRect(0, 0, size, size, 40)
    layers = [(tile, (22, 27, 38))] + mark_shapes(size * 0.14, size * 0.14, size * 0.72)
    return rgba_png(render(size, size, layers, samples=3), target)


def logo_png(target):
    width, height = 256, 144
    # Two coverage levels a colour: enough to soften the edges, few enough to stay small.
    levels = (128, 255)
    palette = [(0, 0, 0, 0)]
    index = {}
    for colour in (mark.AMBER, mark.CYAN, (55, 65, 81)):
        for level in levels:
            index[(colour, level)] = len(palette)
            palette.append(colour + (level,))
    layers = mark_shapes(28, 44, 56)
    layers += [
        (RoundRect(104, 56, 212, 72, 8), (55, 65, 81)),
        (RoundRect(104, 80, 172, 88, 4), (55, 65, 81)),
    ]
    rows = []
    samples = 4
    offsets = [(i + 0.5) / samples for i in range(samples)]
    for py in range(height):
        row = []
        for px in range(width):
            best = 0
            for shape, colour in layers:
                hits = sum(shape.contains(px + ox, py + oy) for oy in offsets for ox in offsets)
                if hits:
                    cover = hits * 255 / (samples * samples)
                    level = min(levels, key=lambda lv: abs(lv - cover))
                    if cover >= levels[0] / 2:
                        best = index[(colour, level)]
            row.append(best)
        rows.append(row)
    return palette_png(rows, palette, target)


def padded_svg(body, target):
    """The SVG text with a comment before its closing tag that brings it to the target size."""
    head, tail = body.rsplit("</svg>", 1)
    bare = len((head + "<!--  -->\n</svg>" + tail).encode())
    room = target - bare
    if room < 0:
        raise SystemExit(f"SVG of {bare} bytes does not fit in {target} bytes")
    return (head + "<!-- " + pad_text(room).decode() + " -->\n</svg>" + tail).encode()


def mark_svg_paths(x, y, size, indent="  "):
    """The mark as SVG elements in the square (x, y, size)."""
    out = []
    for (u, v), (a0, a1), colour in mark_parts():
        cx, cy, r = x + u * size, y + v * size, mark.ARC_RADIUS * size
        sx, sy = cx + r * math.cos(math.radians(a0)), cy - r * math.sin(math.radians(a0))
        ex, ey = cx + r * math.cos(math.radians(a1)), cy - r * math.sin(math.radians(a1))
        large = 1 if a1 - a0 > 180 else 0
        hex_colour = "#%02x%02x%02x" % colour
        # Counter-clockwise on screen is sweep 0 in SVG's y-down space.
        out.append(
            f'{indent}<path d="M{sx:.2f} {sy:.2f}A{r:.2f} {r:.2f} 0 {large} 0 {ex:.2f} {ey:.2f}" fill="none" '
            f'stroke="{hex_colour}" stroke-width="{mark.ARC_WIDTH * size:.2f}" stroke-linecap="round"/>'
        )
        out.append(f'{indent}<circle cx="{cx:.2f}" cy="{cy:.2f}" r="{mark.DOT_RADIUS * size:.2f}" fill="{hex_colour}"/>')
    return "\n".join(out)


def icon_svg(target):
    body = f"""<svg xmlns="http://www.w3.org/2000/svg" width="180" height="180" viewBox="0 0 180 180">
  <title>Arvelle</title>
{mark_svg_paths(0, 0, 180)}
</svg>
"""
    return padded_svg(body, target)


def placeholder_svg(target):
    body = """<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="1200" viewBox="0 0 1200 1200" fill="none">
  <title>Placeholder picture</title>
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#f3f4f6"/>
      <stop offset="1" stop-color="#e5e7eb"/>
    </linearGradient>
    <clipPath id="frame">
      <rect x="380" y="440" width="440" height="320" rx="28"/>
    </clipPath>
  </defs>
  <rect width="1200" height="1200" fill="url(#sky)"/>
  <g stroke="#d1d5db" stroke-width="2">
    <path d="M0 300H1200M0 600H1200M0 900H1200"/>
    <path d="M300 0V1200M600 0V1200M900 0V1200"/>
  </g>
  <rect x="380" y="440" width="440" height="320" rx="28" fill="#ffffff" stroke="#9ca3af" stroke-width="16"/>
  <g clip-path="url(#frame)">
    <path d="M380 700L520 570C536 555 560 555 576 570L660 650L700 612C716 597 740 597 756 612L820 672V760H380Z"
          fill="#9ca3af"/>
    <path d="M380 740L540 610C556 597 578 598 593 612L700 712L730 690C746 678 768 679 782 692L820 728V760H380Z"
          fill="#6b7280" opacity="0.55"/>
  </g>
  <circle cx="710" cy="530" r="38" fill="#d1d5db" stroke="#9ca3af" stroke-width="12"/>
  <g fill="#9ca3af" font-family="sans-serif" font-size="40" text-anchor="middle">
    <text x="600" y="850">1200 &#215; 1200</text>
  </g>
</svg>
"""
    return padded_svg(body, target)


def logo_svg(target):
    body = f"""<svg xmlns="http://www.w3.org/2000/svg" width="215" height="48" viewBox="0 0 215 48">
  <title>Arvelle</title>
  <defs>
    <linearGradient id="word" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#374151"/>
      <stop offset="1" stop-color="#1f2937"/>
    </linearGradient>
  </defs>
{mark_svg_paths(4, 4, 40)}
  <text x="56" y="33" fill="url(#word)" font-family="Inter, Helvetica, Arial, sans-serif" font-size="28"
        font-weight="600" letter-spacing="0.5">Arvelle</text>
  <rect x="56" y="40" width="150" height="2" rx="1" fill="#e5e7eb"/>
</svg>
"""
    return padded_svg(body, target)


# ---- JPEG ----

def ppm(rows):
    height, width = len(rows), len(rows[0])
    return f"P6 {width} {height} 255\n".encode() + bytes(v for row in rows for px in row for v in px[:3])


def progressive_jpeg(rows, target):
    """The largest-quality progressive JPEG under the target, padded with a COM segment after the APP0."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in.ppm")
        with open(source, "wb") as f:
            f.write(ppm(rows))
        for quality in range(95, 4, -1):
            out = os.path.join(tmp, "out.jpg")
            subprocess.run(["/usr/bin/convert", source, "-strip", "-interlace", "JPEG", "-sampling-factor",
                            "2x2", "-quality", str(quality), out], check=True)
            with open(out, "rb") as f:
                data = f.read()
            room = target - len(data) - 4
            if room >= 0:
                break
        else:
            raise SystemExit(f"no JPEG quality fits in {target} bytes")
    assert data[:4] == b"\xff\xd8\xff\xe0", "expected SOI then a JFIF APP0"
    app0_end = 4 + struct.unpack(">H", data[4:6])[0]
    comment = b"\xff\xfe" + struct.pack(">H", room + 2) + pad_text(room)
    return data[:app0_end] + comment + data[app0_end:]


def user_jpeg(target):
    size = 200
    layers = [
        (Disc(100, 78, 38), (156, 163, 175)),
        (RoundRect(40, 128, 160, 240, 56), (156, 163, 175)),
    ]
    return progressive_jpeg(render(size, size, layers, samples=3, background=(229, 231, 235, 255)), target)


def pixel_jpeg(target):
    return progressive_jpeg([[(229, 231, 235, 255)]], target)


FILES = [
    ("icon-light-32x32.png", lambda: icon_png(32, 566, (mark.AMBER, mark.CYAN))),
    ("icon-dark-32x32.png", lambda: icon_png(32, 585, ((255, 211, 92), (88, 222, 240)), samples=5)),
    ("placeholder.svg", lambda: placeholder_svg(3253)),
    ("icon.svg", lambda: icon_svg(1304)),
    ("apple-icon.png", lambda: apple_icon_png(2626)),
    ("placeholder-user.jpg", lambda: user_jpeg(1635)),
    ("placeholder-logo.png", lambda: logo_png(568)),
    ("placeholder-logo.svg", lambda: logo_svg(3208)),
    ("placeholder.jpg", lambda: pixel_jpeg(1064)),
]


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "public")
    os.makedirs(out_dir, exist_ok=True)
    for name, make in FILES:
        data = make()
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
