#!/usr/bin/env python3
"""Draws the loading picture: two interlocking light grey gears on white, 179 x 162, 24-bit PNG.

Usage: make_loading_picture.py [output.png]   (default: resources/loading.png)
Python 3 standard library only; edges are antialiased by 4 x 4 supersampling.
"""
import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 179, 162
GEAR = 230  # light grey of the gears
PAPER = 255
SAMPLES = 4


class Gear:
    def __init__(self, cx, cy, pitch, teeth, phase, hub, windows=0, window_radius=0.0,
                 window_distance=0.0):
        self.cx, self.cy = cx, cy
        self.teeth = teeth
        self.outer = pitch + 5.5
        self.root = pitch - 6.0
        self.phase = phase
        self.hub = hub
        self.windows = [(cx + window_distance * math.cos(2 * math.pi * k / windows + phase),
                         cy + window_distance * math.sin(2 * math.pi * k / windows + phase))
                        for k in range(windows)]
        self.window_radius = window_radius

    def tooth_profile(self, angle):
        """0 in a gap, 1 on a tooth's top, linear flanks: a trapezoid over one tooth pitch."""
        t = (angle * self.teeth / (2 * math.pi) - self.phase) % 1.0
        if t < 0.12 or t >= 0.72:
            return 0.0
        if t < 0.30:
            return (t - 0.12) / 0.18
        if t < 0.54:
            return 1.0
        return (0.72 - t) / 0.18

    def covers(self, x, y):
        dx, dy = x - self.cx, y - self.cy
        r = math.hypot(dx, dy)
        if r > self.outer or r < self.hub:
            return False
        for wx, wy in self.windows:
            if math.hypot(x - wx, y - wy) < self.window_radius:
                return False
        edge = self.root + (self.outer - self.root) * self.tooth_profile(math.atan2(dy, dx))
        return r <= edge


def tooth_phase(teeth, angle, wanted):
    """The phase that puts profile position `wanted` (0..1 of a pitch) at `angle`."""
    return (angle * teeth / (2 * math.pi) - wanted) % 1.0


def make_gears():
    big_teeth, small_teeth = 15, 10
    big_pitch, small_pitch = 48.0, 32.0  # same tooth pitch on both, so they mesh
    big = (64.0, 96.0)
    direction = math.radians(-34.0)
    distance = big_pitch + small_pitch
    small = (big[0] + distance * math.cos(direction), big[1] + distance * math.sin(direction))
    # A gap of the big gear faces the small gear, whose tooth points back into it.
    gap_middle, tooth_middle = 0.86, 0.42
    big_phase = tooth_phase(big_teeth, direction, gap_middle)
    small_phase = tooth_phase(small_teeth, direction + math.pi, tooth_middle)
    return [
        Gear(big[0], big[1], big_pitch, big_teeth, big_phase, hub=11.0, windows=5,
             window_radius=8.5, window_distance=27.0),
        Gear(small[0], small[1], small_pitch, small_teeth, small_phase, hub=8.0),
    ]


def render(gears):
    rows = []
    step = 1.0 / SAMPLES
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            hits = 0
            for sy in range(SAMPLES):
                py = y + (sy + 0.5) * step
                for sx in range(SAMPLES):
                    px = x + (sx + 0.5) * step
                    if any(g.covers(px, py) for g in gears):
                        hits += 1
            coverage = hits / (SAMPLES * SAMPLES)
            value = round(PAPER + (GEAR - PAPER) * coverage)
            row += bytes((value, value, value))
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8-bit RGB
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "loading.png")
    with open(out, "wb") as f:
        f.write(png_bytes(render(make_gears())))


if __name__ == "__main__":
    main()
