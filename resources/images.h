// velk's built-in images (mail pointers and icons), found by resource id.
#pragma once

#include "resources/image_ids.h"

// Pointer images carry their hot spot in the XPM header.

// An image decoded: each pixel 0xRRGGBB, or PIXEL_NONE where it is
// transparent; the hot spot from the top left (0, 0 when it has none).
constexpr int PIXELS_SIDE = 64, PIXEL_NONE = -1;
struct Pixels {
    int w, h, hotX, hotY;
    int px[PIXELS_SIDE * PIXELS_SIDE];
};

// Decodes image id into p: 0, or -1 when neither it nor the stand-in grey
// square parses.
int DecodeImage(int id, Pixels *p);
