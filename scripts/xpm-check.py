#!/usr/bin/env python3
"""Check velk's XPM images and render them into one PNG for a visual review.

Usage: scripts/xpm-check.py OUT.png [RESOURCE_DIR]

Every resources/*.xpm is parsed and checked:
  * it is C source declaring `static const char *NAME_xpm[]` (or `*const`),
    NAME matching the file name, so that it can be #included by C++;
  * the size is 32x32 or 16x16 (16x16 only for the *_16 variants);
  * one character per pixel, at most 17 colours including None,
    colours written as #RRGGBB or None, no code defined twice;
  * every row has the right length and uses only defined codes;
  * pointers carry their hot spot in the header, with the expected value,
    and the hot-spot pixel is not transparent; icons carry none.
Then all images are drawn side by side, six times enlarged, once over a light
and once over a dark background (hot spots marked in the lower row), and
written as a PNG. The exit status is 1 when any check fails.
"""
import os
import re
import struct
import sys
import zlib

SCALE = 6
GAP = 12

# Hot spots (x, y), counted from the top-left pixel as XPM does.
HOTSPOTS = {
    'pointer201': (3, 4), 'pointer202': (3, 4), 'pointer203': (3, 4),
    'pointer204': (3, 6),
    'pointer205': (2, 3), 'pointer206': (2, 3), 'pointer207': (2, 3),
    'pointer208': (2, 3),
}
ICONS = ['icon111', 'icon111_16', 'icon260', 'icon261']
ORDER = sorted(HOTSPOTS) + ICONS


class XpmError(Exception):
    pass


def c_strings(text):
    """Return the C string literals of text in order, comments skipped."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith('/*', i):
            j = text.find('*/', i + 2)
            if j < 0:
                raise XpmError('unterminated comment')
            i = j + 2
        elif text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j + 1
        elif text[i] == '"':
            j = i + 1
            buf = []
            while j < n and text[j] != '"':
                if text[j] == '\\':
                    if j + 1 >= n:
                        raise XpmError('bad escape')
                    esc = text[j + 1]
                    buf.append({'n': '\n', 't': '\t', '\\': '\\', '"': '"'}.get(esc, esc))
                    j += 2
                    continue
                if text[j] == '\n':
                    raise XpmError('newline inside a string')
                buf.append(text[j])
                j += 1
            if j >= n:
                raise XpmError('unterminated string')
            out.append(''.join(buf))
            i = j + 1
        else:
            i += 1
    return out


def parse_colour(value):
    if value.lower() == 'none':
        return None
    m = re.fullmatch(r'#([0-9A-Fa-f]{6})', value)
    if not m:
        raise XpmError('colour %r is not #RRGGBB or None' % value)
    v = int(m.group(1), 16)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255)


def parse_xpm(path):
    """Parse one XPM file; return dict(name, w, h, hot, colours, rows)."""
    with open(path, encoding='ascii') as fh:
        text = fh.read()
    if not text.startswith('/* XPM */'):
        raise XpmError('does not start with /* XPM */')
    m = re.search(r'static\s+const\s+char\s*\*\s*(?:const\s+)?(\w+)\s*\[\s*\]\s*=\s*\{', text)
    if not m:
        raise XpmError('no "static const char *NAME[] = {" declaration')
    name = m.group(1)
    if not text.rstrip().endswith('};'):
        raise XpmError('array is not closed with "};"')
    strings = c_strings(text[m.end():])
    if not strings:
        raise XpmError('no strings')
    head = strings[0].split()
    if len(head) not in (4, 6) or not all(t.isdigit() for t in head):
        raise XpmError('bad header %r' % strings[0])
    w, h, ncol, cpp = (int(t) for t in head[:4])
    hot = (int(head[4]), int(head[5])) if len(head) == 6 else None
    if cpp != 1:
        raise XpmError('%d characters per pixel, expected 1' % cpp)
    if len(strings) != 1 + ncol + h:
        raise XpmError('%d strings, header promises %d' % (len(strings), 1 + ncol + h))
    colours = {}
    for s in strings[1:1 + ncol]:
        if len(s) < 2:
            raise XpmError('bad colour line %r' % s)
        code, rest = s[0], s[1:].split()
        if code in colours:
            raise XpmError('code %r defined twice' % code)
        keys = dict(zip(rest[0::2], rest[1::2]))
        if len(rest) % 2 or 'c' not in keys:
            raise XpmError('colour line %r has no "c" value' % s)
        colours[code] = parse_colour(keys['c'])
    rows = strings[1 + ncol:]
    for y, row in enumerate(rows):
        if len(row) != w:
            raise XpmError('row %d is %d wide, expected %d' % (y, len(row), w))
        bad = set(row) - set(colours)
        if bad:
            raise XpmError('row %d uses undefined code(s) %s' % (y, ''.join(sorted(bad))))
    return {'name': name, 'w': w, 'h': h, 'hot': hot, 'colours': colours, 'rows': rows}


def check(stem, img):
    """Return a list of problems of the image loaded from stem.xpm."""
    problems = []
    if img['name'] != stem + '_xpm':
        problems.append('array is named %s, expected %s_xpm' % (img['name'], stem))
    want = (16, 16) if stem.endswith('_16') else (32, 32)
    if (img['w'], img['h']) != want:
        problems.append('size %dx%d, expected %dx%d' % (img['w'], img['h'], *want))
    if len(img['colours']) > 17:
        problems.append('%d colours, at most 16 plus None allowed' % len(img['colours']))
    if stem in HOTSPOTS:
        if img['hot'] is None:
            problems.append('pointer without a hot spot')
        elif img['hot'] != HOTSPOTS[stem]:
            problems.append('hot spot %s, expected %s' % (img['hot'], HOTSPOTS[stem]))
        else:
            x, y = img['hot']
            if x < img['w'] and y < img['h'] and img['colours'][img['rows'][y][x]] is None:
                problems.append('hot spot %s lies on a transparent pixel' % (img['hot'],))
    elif img['hot'] is not None:
        problems.append('icon with a hot spot')
    return problems


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a bytearray of RGB triples."""
    raw = b''.join(b'\x00' + bytes(row) for row in pixels)

    def chunk(tag, data):
        body = tag + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9))
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as fh:
        fh.write(png)


def render(images, path):
    cell = 32 * SCALE
    width = GAP + len(images) * (cell + GAP)
    height = GAP + 2 * (cell + GAP)
    pix = [bytearray(b'\x80\x80\x80' * width) for _ in range(height)]
    backgrounds = [((236, 236, 236), (214, 214, 214)), ((40, 44, 52), (58, 62, 72))]

    def setpx(x, y, rgb):
        pix[y][3 * x:3 * x + 3] = bytes(rgb)

    for band, (bg0, bg1) in enumerate(backgrounds):
        oy = GAP + band * (cell + GAP)
        for k, img in enumerate(images):
            ox = GAP + k * (cell + GAP)
            # checkered background, one square per source pixel of a 32x32 image
            for y in range(cell):
                for x in range(cell):
                    setpx(ox + x, oy + y, bg0 if ((x // SCALE) + (y // SCALE)) % 2 == 0 else bg1)
            if img is None:
                continue
            for y, row in enumerate(img['rows']):
                for x, code in enumerate(row):
                    rgb = img['colours'][code]
                    if rgb is None:
                        continue
                    for dy in range(SCALE):
                        for dx in range(SCALE):
                            setpx(ox + x * SCALE + dx, oy + y * SCALE + dy, rgb)
            if band == 1 and img['hot'] is not None:
                hx, hy = img['hot']
                x0, y0 = ox + hx * SCALE, oy + hy * SCALE
                for d in range(SCALE):
                    for (px, py) in ((x0 + d, y0), (x0 + d, y0 + SCALE - 1),
                                     (x0, y0 + d), (x0 + SCALE - 1, y0 + d)):
                        setpx(px, py, (255, 0, 255))
    write_png(path, width, height, pix)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    out = argv[1]
    resdir = argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', 'resources')
    failed = False
    found = {}
    seen = set()
    for fn in sorted(os.listdir(resdir)):
        if not fn.endswith('.xpm'):
            continue
        stem = fn[:-4]
        seen.add(stem)
        try:
            img = parse_xpm(os.path.join(resdir, fn))
        except (XpmError, UnicodeDecodeError, ValueError) as e:
            print('%s: %s' % (fn, e))
            failed = True
            continue
        problems = check(stem, img)
        for p in problems:
            print('%s: %s' % (fn, p))
        failed = failed or bool(problems)
        found[stem] = img
    for stem in ORDER:
        if stem not in seen:
            print('%s.xpm: missing' % stem)
            failed = True
    extra = sorted(set(found) - set(ORDER))
    render([found.get(s) for s in ORDER] + [found[s] for s in extra], out)
    print('%d image(s) checked, %s; rendered to %s' % (len(found), 'FAILED' if failed else 'all good', out))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
