// The tray icon's picture: the status item's panel icon at the size the tray
// gave the icon's window (an icon drawn at that size where there is one,
// else the next larger one scaled down), blended over the panel, with the
// unseen count on it, since a tray shows no label.
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <cstdlib>
#include <cstring>

#include "platform/tray/tray_x.h"
#include "resources/panel_icons.h"

constexpr int SIDE_MAX = 256;

static uint32_t Premultiplied(uint32_t v)
{
    uint32_t a = v >> 24;
    auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | mul(v >> 16 & 0xff) << 16 | mul(v >> 8 & 0xff) << 8 | mul(v & 0xff);
}

// The size drawn for side, else the smallest larger one, else the largest.
static const PanelImage *Nearest(const PanelImage *sizes, int side)
{
    const PanelImage *best = nullptr, *largest = &sizes[0];
    for (int i = 0; i < PANEL_SIZES; i++) {
        const PanelImage *p = &sizes[i];
        if (p->side >= side && (!best || p->side < best->side))
            best = p;
        if (p->side > largest->side)
            largest = p;
    }
    return best ? best : largest;
}

// One pixel of the picture at side px: the source's pixels under it,
// averaged (premultiplied) on a 4 x 4 grid.
static uint32_t Sample(const PanelImage *src, int side, int x, int y)
{
    if (src->side == side)
        return Premultiplied(src->argb[y * side + x]);
    uint32_t sum[4] = {};
    constexpr int GRID = 4;
    for (int j = 0; j < GRID; j++)
        for (int i = 0; i < GRID; i++) {
            int sx = ((x * GRID + i) * 2 + 1) * src->side / (side * GRID * 2);
            int sy = ((y * GRID + j) * 2 + 1) * src->side / (side * GRID * 2);
            uint32_t v = Premultiplied(src->argb[sy * src->side + sx]);
            for (int k = 0; k < 4; k++)
                sum[k] += v >> (24 - 8 * k) & 0xff;
        }
    uint32_t v = 0;
    for (int k = 0; k < 4; k++)
        v |= (sum[k] + GRID * GRID / 2) / (GRID * GRID) << (24 - 8 * k);
    return v;
}

static Picture IconPicture(Window w, const PanelImage *src, int side)
{
    XRenderPictFormat *format = XRenderFindStandardFormat(dpy, PictStandardARGB32);
    XVisualInfo vi;
    if (!format || !XMatchVisualInfo(dpy, DefaultScreen(dpy), 24, TrueColor, &vi))
        return 0;
    XImage *image = XCreateImage(dpy, vi.visual, 32, ZPixmap, 0, nullptr, side, side, 32, 0);
    if (!image)
        return 0;
    image->data = static_cast<char *>(calloc(static_cast<size_t>(image->bytes_per_line) * side, 1));
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            XPutPixel(image, x, y, Sample(src, side, x, y));
    Pixmap pixmap = XCreatePixmap(dpy, w, side, side, 32);
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, side, side);
    XFreeGC(dpy, gc);
    XDestroyImage(image);
    Picture p = XRenderCreatePicture(dpy, pixmap, format, 0, nullptr);
    XFreePixmap(dpy, pixmap);
    return p;
}

// The count in white on red in the lower right corner, as large as the
// icon has room for.
static void DrawCount(Window w, Visual *visual, Colormap colormap, int x0, int y0, int side)
{
    if (!look.count[0] || side < 12)
        return;
    XftDraw *draw = XftDrawCreate(dpy, w, visual, colormap);
    if (!draw)
        return;
    const FcChar8 *text = reinterpret_cast<const FcChar8 *>(look.count);
    int len = static_cast<int>(std::strlen(look.count));
    XftFont *font = nullptr;
    XGlyphInfo ext = {};
    for (double px = side * 0.45; px >= 6; px -= 1) {
        if (font)
            XftFontClose(dpy, font);
        font = XftFontOpen(dpy, DefaultScreen(dpy), XFT_FAMILY, XftTypeString, "sans", XFT_WEIGHT, XftTypeInteger,
                           XFT_WEIGHT_BOLD, XFT_PIXEL_SIZE, XftTypeDouble, px, nullptr);
        if (!font)
            break;
        XftTextExtentsUtf8(dpy, font, text, len, &ext);
        if (ext.xOff + 2 <= side)
            break;
    }
    if (font) {
        int h = font->ascent + font->descent;
        int bw = ext.xOff + 2 > h ? ext.xOff + 2 : h;
        if (bw > side)
            bw = side;
        int bx = x0 + side - bw, by = y0 + side - h;
        XRenderColor red = {0xc6c6, 0x2828, 0x2828, 0xffff}, white = {0xffff, 0xffff, 0xffff, 0xffff};
        XftColor fill, ink;
        XftColorAllocValue(dpy, visual, colormap, &red, &fill);
        XftColorAllocValue(dpy, visual, colormap, &white, &ink);
        XftDrawRect(draw, &fill, bx, by, static_cast<unsigned>(bw), static_cast<unsigned>(h));
        XftDrawStringUtf8(draw, &ink, font, bx + (bw - ext.xOff) / 2, by + font->ascent, text, len);
        XftColorFree(dpy, visual, colormap, &fill);
        XftColorFree(dpy, visual, colormap, &ink);
        XftFontClose(dpy, font);
    }
    XftDrawDestroy(draw);
}

void DrawIcon(Window w, Visual *visual, Colormap colormap, int argb, int width, int height)
{
    XRenderPictFormat *format = XRenderFindVisualFormat(dpy, visual);
    if (!format)
        return;
    Picture dst = XRenderCreatePicture(dpy, w, format, 0, nullptr);
    if (argb) {
        XRenderColor clear = {0, 0, 0, 0};
        XRenderFillRectangle(dpy, PictOpSrc, dst, &clear, 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(height));
    } else {
        XClearWindow(dpy, w);
    }
    int side = width < height ? width : height;
    if (side > SIDE_MAX)
        side = SIDE_MAX;
    const PanelImage *sizes = PanelImages(look.iconId);
    const PanelImage *src = sizes && side > 0 ? Nearest(sizes, side) : nullptr;
    int x0 = (width - side) / 2, y0 = (height - side) / 2;
    if (src && src->side > 0) {
        Picture pic = IconPicture(w, src, side);
        if (pic) {
            XRenderComposite(dpy, PictOpOver, pic, 0, dst, 0, 0, 0, 0, x0, y0, static_cast<unsigned>(side),
                             static_cast<unsigned>(side));
            XRenderFreePicture(dpy, pic);
        }
    }
    XRenderFreePicture(dpy, dst);
    DrawCount(w, visual, colormap, x0, y0, side);
}
