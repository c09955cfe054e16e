#!/usr/bin/env python3
"""The status item's icons: render, compile in, check, and picture them.

Usage:
  scripts/panel-icons.py render [RESOURCE_DIR]
      Renders every resources/icons/scalable/NAME.svg with rsvg-convert
      (Debian package librsvg2-bin) at each size into
      resources/icons/NxN/NAME.png (at 16 px from resources/icons/hint16/NAME.svg
      where one exists: the shapes put on whole pixels), then writes
      resources/panel_icons.inc, the colour icons' pixels as C arrays, from
      those PNGs. Run it after changing an SVG, and commit what it wrote.
  scripts/panel-icons.py check [RESOURCE_DIR]
      Every icon is there at every size, each PNG is the size it says, the C
      arrays hold exactly the PNGs' pixels, and (where rsvg-convert is
      installed) each PNG is what its SVG renders to, within a tolerance for
      another librsvg's edges. Exit status 1 when any check fails.
  scripts/panel-icons.py sheet OUT_LIGHT.png OUT_DARK.png [RESOURCE_DIR]
      Every icon at every size on a light and on a dark panel colour,
      each pixel drawn as 3x3 so that the pixels can be judged.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

NAMES = ['velk-no-mail', 'velk-mail', 'velk-new-mail', 'velk-failed', 'velk-offline', 'velk-signin']
SIZES = [16, 22, 24, 32, 48, 64]
SYMBOLIC = '-symbolic'
LIGHT, DARK = (0xf0, 0xf0, 0xee), (0x2b, 0x2b, 0x2b)  # each the other's symbolic colour
# Another librsvg may place an edge's coverage a little differently.
TOLERANCE_MAX, TOLERANCE_MEAN = 48, 2.0


def all_names():
    return NAMES + [n + SYMBOLIC for n in NAMES]


def png_read(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA or RGB PNG, not interlaced."""
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(path + ': not a PNG')
    pos, idat, w = 8, b'', 0
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b'IHDR':
            w, h, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(path + ': not 8-bit RGB(A), or interlaced')
            channels = 4 if colour == 6 else 3
        elif kind == b'IDAT':
            idat += body
    raw = zlib.decompress(idat)
    stride = w * channels
    out, prev = bytearray(), bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if channels == 3:
            for x in range(w):
                out += line[x * 3:x * 3 + 3] + b'\xff'
        else:
            out += line
    return w, h, bytes(out)


def png_write(path, w, h, rgb):
    raw = b''.join(b'\0' + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def source(res, name, size):
    hinted = os.path.join(res, 'icons', 'hint16', name + '.svg')
    if size == 16 and os.path.exists(hinted):
        return hinted
    return os.path.join(res, 'icons', 'scalable', name + '.svg')


def png_path(res, name, size):
    return os.path.join(res, 'icons', '%dx%d' % (size, size), name + '.png')


def rsvg(svg, size, out):
    subprocess.run(['rsvg-convert', '-w', str(size), '-h', str(size), '-o', out, svg], check=True)


def c_name(name, size):
    return '%s_%d' % (name.replace('-', '_'), size)


def write_inc(res):
    lines = ['// Written by scripts/panel-icons.py render from resources/icons/NxN/*.png: do not edit.',
             '// Each pixel 0xAARRGGBB, not premultiplied, row by row from the top left.']
    for name in NAMES:
        for size in SIZES:
            w, h, rgba = png_read(png_path(res, name, size))
            words = []
            for i in range(0, len(rgba), 4):
                r, g, b, a = rgba[i:i + 4]
                v = a << 24 | r << 16 | g << 8 | b if a else 0
                words.append('0x%08x' % v if v else '0')
            lines.append('static const uint32_t %s[] = {' % c_name(name, size))
            for i in range(0, len(words), size):
                lines.append('    ' + ','.join(words[i:i + size]) + ',')
            lines.append('};')
    for name in NAMES:
        lines.append('static const PanelImage %s[PANEL_SIZES] = {%s};' % (
            name.replace('-', '_'), ', '.join('{%d, %s}' % (s, c_name(name, s)) for s in SIZES)))
    with open(os.path.join(res, 'panel_icons.inc'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


def render(res):
    for name in all_names():
        for size in SIZES:
            out = png_path(res, name, size)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            rsvg(source(res, name, size), size, out)
    write_inc(res)


def check(res):
    faults = []
    inc = open(os.path.join(res, 'panel_icons.inc')).read()
    have_rsvg = shutil.which('rsvg-convert') is not None
    tmp = tempfile.mkdtemp()
    try:
        for name in all_names():
            if not os.path.exists(source(res, name, 64)):
                faults.append('%s: no SVG' % name)
                continue
            for size in SIZES:
                path = png_path(res, name, size)
                if not os.path.exists(path):
                    faults.append('%s: no %d px PNG' % (name, size))
                    continue
                w, h, rgba = png_read(path)
                if (w, h) != (size, size):
                    faults.append('%s: %dx%d in the %d px folder' % (path, w, h, size))
                    continue
                if not any(rgba[3::4]):
                    faults.append('%s: nothing drawn' % path)
                if name in NAMES:
                    start = inc.find('static const uint32_t %s[] = {' % c_name(name, size))
                    body = inc[inc.find('{', start) + 1:inc.find('};', start)] if start >= 0 else ''
                    words = [int(x, 16) if x.startswith('0x') else int(x) for x in body.replace('\n', '').split(',') if x.strip()]
                    want = [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2] if rgba[i + 3] else 0
                            for i in range(0, len(rgba), 4)]
                    if words != want:
                        faults.append('%s %d px: panel_icons.inc differs from the PNG (run render)' % (name, size))
                if have_rsvg:
                    fresh = os.path.join(tmp, 'x.png')
                    rsvg(source(res, name, size), size, fresh)
                    _, _, again = png_read(fresh)
                    # Compared as drawn over black and over white, so that a
                    # transparent pixel's colour does not count.
                    diffs = []
                    for i in range(0, len(rgba), 4):
                        for bg in (0, 255):
                            for c in range(3):
                                p = (rgba[i + c] * rgba[i + 3] + bg * (255 - rgba[i + 3])) / 255
                                q = (again[i + c] * again[i + 3] + bg * (255 - again[i + 3])) / 255
                                diffs.append(abs(p - q))
                    if max(diffs) > TOLERANCE_MAX or sum(diffs) / len(diffs) > TOLERANCE_MEAN:
                        faults.append('%s: not what %s renders to (max %.0f, mean %.2f): run render' % (
                            path, source(res, name, size), max(diffs), sum(diffs) / len(diffs)))
    finally:
        shutil.rmtree(tmp)
    for f in faults:
        print('panel-icons: ' + f)
    if not have_rsvg:
        print('panel-icons: no rsvg-convert (Debian package librsvg2-bin): the PNGs were not compared with the SVGs')
    print('panel-icons: %d icons at %d sizes, %d faults' % (len(all_names()), len(SIZES), len(faults)))
    return 1 if faults else 0


def sheet(res, out, bg, fg):
    """The symbolic icons drawn in fg, as a desktop recolours them."""
    scale, gap = 3, 8
    names = all_names()
    cell = 64 * scale + gap
    w, h = gap + cell * len(names), gap + cell * len(SIZES)
    img = bytearray(bytes(bg) * (w * h))
    for row, size in enumerate(SIZES):
        for col, name in enumerate(names):
            iw, ih, rgba = png_read(png_path(res, name, size))
            ox = gap + col * cell + (64 - size) * scale // 2
            oy = gap + row * cell + (64 - size) * scale // 2
            for y in range(ih * scale):
                for x in range(iw * scale):
                    i = ((y // scale) * iw + x // scale) * 4
                    a = rgba[i + 3]
                    o = ((oy + y) * w + ox + x) * 3
                    for c in range(3):
                        v = fg[c] if name.endswith(SYMBOLIC) else rgba[i + c]
                        img[o + c] = (v * a + img[o + c] * (255 - a)) // 255
    png_write(out, w, h, bytes(img))


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if len(argv) >= 2 and argv[1] in ('render', 'check'):
        res = argv[2] if len(argv) > 2 else os.path.join(here, '..', 'resources')
        if argv[1] == 'render':
            render(res)
            return 0
        return check(res)
    if len(argv) >= 4 and argv[1] == 'sheet':
        res = argv[4] if len(argv) > 4 else os.path.join(here, '..', 'resources')
        sheet(res, argv[2], LIGHT, DARK)
        sheet(res, argv[3], DARK, LIGHT)
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
