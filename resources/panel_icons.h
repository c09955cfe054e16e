// The status item's icons, drawn for a panel in several sizes (the SVGs and
// PNGs in resources/icons/, compiled in from panel_icons.inc), for the part
// that shows the item and sends notifications.
#pragma once

#include <cstdint>

#include "resources/image_ids.h"

// A panel icon at one size: side x side pixels, each 0xAARRGGBB (not
// premultiplied), row by row from the top left.
struct PanelImage {
    int side;
    const uint32_t *argb;
};
constexpr int PANEL_SIZES = 6;  // 16, 22, 24, 32, 48 and 64 px, in that order
constexpr int PANEL_SIDE_MAX = 64;

// The sizes of panel icon id (IMG_PANEL_*), or nullptr for any other id.
const PanelImage *PanelImages(int id);
