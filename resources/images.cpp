// The table of velk's built-in images; the XPM files are C source.
#include "resources/images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>


#include "icon111.xpm"
#include "icon111_16.xpm"
#include "icon260.xpm"
#include "icon261.xpm"
#include "pointer201.xpm"
#include "pointer202.xpm"
#include "pointer203.xpm"
#include "pointer204.xpm"
#include "pointer205.xpm"
#include "pointer206.xpm"
#include "pointer207.xpm"
#include "pointer208.xpm"

namespace {

// One image: its resource id and its XPM 3 data (header string, colour
// strings, then one string per pixel row).
struct Image {
    int id;
    const char *const *xpm;
};

const Image kImages[] = {
    {IMG_ICON, icon111_xpm},
    {IMG_ICON_SMALL, icon111_16_xpm},
    {IMG_MAIL, pointer201_xpm},
    {IMG_MAIL_QUERY, pointer202_xpm},
    {IMG_NO_MAIL_QUERY, pointer203_xpm},
    {IMG_NEW_MAIL, pointer204_xpm},
    {IMG_MAIL_ALT, pointer205_xpm},
    {IMG_MAIL_QUERY_ALT, pointer206_xpm},
    {IMG_NO_MAIL_QUERY_ALT, pointer207_xpm},
    {IMG_NEW_MAIL_ALT, pointer208_xpm},
    {IMG_OK_MARK, icon260_xpm},
    {IMG_CANCEL_MARK, icon261_xpm},
};

// The XPM data of the image with the given id, or nullptr when there is no
// such image.
const char *const *FindImage(int id) {
    for (const Image &image : kImages) {
        if (image.id == id) {
            return image.xpm;
        }
    }
    return nullptr;
}

constexpr int MAX_COLOURS = 64;

// Shown for an image that is missing or does not parse: a grey square.
const char *const placeholder[] = {
    "4 4 2 1", ". c None", "g c #808080", "gggg", "g..g", "g..g", "gggg",
};

static int ParseColour(const char *colourText)
{
    // The "c" key's value: #RGB, #RRGGBB, #RRRRGGGGBBBB, None, or a few names.
    const char *v = nullptr;
    for (const char *p = colourText; *p; p++)
        if (*p == 'c' && (p == colourText || p[-1] == ' ' || p[-1] == '\t') && (p[1] == ' ' || p[1] == '\t')) {
            v = p + 1;
            while (*v == ' ' || *v == '\t')
                v++;
            break;
        }
    if (!v || strncasecmp(v, "none", 4) == 0)
        return PIXEL_NONE;
    if (*v == '#') {
        size_t n = std::strspn(v + 1, "0123456789abcdefABCDEF");
        unsigned long x = n ? std::strtoul(v + 1, nullptr, 16) : 0;
        if (n == 3)
            return static_cast<int>((x >> 8 & 0xF) * 0x110000 + (x >> 4 & 0xF) * 0x1100 + (x & 0xF) * 0x11);
        if (n == 6)
            return static_cast<int>(x & 0xFFFFFF);
        if (n == 12) {
            char part[3][3] = {{v[1], v[2], 0}, {v[5], v[6], 0}, {v[9], v[10], 0}};
            return static_cast<int>(std::strtoul(part[0], nullptr, 16) << 16 |
                                    std::strtoul(part[1], nullptr, 16) << 8 | std::strtoul(part[2], nullptr, 16));
        }
        return 0;
    }
    return strncasecmp(v, "white", 5) == 0 ? 0xFFFFFF : 0;
}

static int Parse(const char *const *xpm, Pixels *p)
{
    int w, h, ncolours, cpp, hx = 0, hy = 0;
    if (!xpm || !xpm[0] || std::sscanf(xpm[0], "%d %d %d %d %d %d", &w, &h, &ncolours, &cpp, &hx, &hy) < 4 ||
        w < 1 || h < 1 || w > PIXELS_SIDE || h > PIXELS_SIDE || ncolours < 1 || ncolours > MAX_COLOURS || cpp < 1 ||
        cpp > 2)
        return -1;
    char keys[MAX_COLOURS][2];
    int rgb[MAX_COLOURS];
    for (int i = 0; i < ncolours; i++) {
        const char *line = xpm[1 + i];
        if (!line || std::strlen(line) < static_cast<size_t>(cpp))
            return -1;
        std::memcpy(keys[i], line, static_cast<size_t>(cpp));
        rgb[i] = ParseColour(line + cpp);
    }
    for (int y = 0; y < h; y++) {
        const char *row = xpm[1 + ncolours + y];
        if (!row || std::strlen(row) < static_cast<size_t>(w * cpp))
            return -1;
        for (int x = 0; x < w; x++) {
            int c = PIXEL_NONE;
            for (int i = 0; i < ncolours; i++)
                if (std::memcmp(keys[i], row + x * cpp, static_cast<size_t>(cpp)) == 0)
                    c = rgb[i];
            p->px[y * w + x] = c;
        }
    }
    p->w = w, p->h = h;
    p->hotX = hx < 0 || hx >= w ? 0 : hx;
    p->hotY = hy < 0 || hy >= h ? 0 : hy;
    return 0;
}

}  // namespace

int DecodeImage(int id, Pixels *p)
{
    return Parse(FindImage(id), p) == 0 || Parse(placeholder, p) == 0 ? 0 : -1;
}
