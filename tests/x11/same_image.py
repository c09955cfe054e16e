#!/usr/bin/env python3
"""same_image.py WANT GOT: 0 when every opaque pixel of WANT (an image with
transparency, e.g. an XPM) has the same colour in GOT (a screenshot crop of the
same size); prints the first difference otherwise."""
import re, subprocess, sys

def pixels(path):
    out = subprocess.run(['convert', path, '-depth', '8', 'txt:-'], capture_output=True, text=True, check=True).stdout
    px = {}
    for line in out.splitlines()[1:]:
        m = re.match(r'(\d+),(\d+): \(([^)]*)\)', line)
        if m:
            vals = [float(v.strip().rstrip('%')) for v in m.group(3).split(',')]
            px[int(m.group(1)), int(m.group(2))] = [int(round(v)) for v in vals]
    return px

want, got = pixels(sys.argv[1]), pixels(sys.argv[2])
opaque = 0
for xy, c in sorted(want.items()):
    if len(c) == 4 and c[3] < 128:
        continue
    opaque += 1
    g = got.get(xy)
    if g is None or any(abs(a - b) > 2 for a, b in zip(c[:3], g[:3])):
        print(f'pixel {xy}: want {c[:3]}, got {g}')
        sys.exit(1)
sys.exit(0 if opaque else 1)
