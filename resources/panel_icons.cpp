// The panel icons' table; their pixels are written from resources/icons/ by
// scripts/panel-icons.py.
#include "resources/panel_icons.h"

#include "panel_icons.inc"

namespace {

const struct {
    int id;
    const PanelImage *sizes;
} kPanelImages[] = {
    {IMG_PANEL_NO_MAIL, velk_no_mail}, {IMG_PANEL_MAIL, velk_mail},       {IMG_PANEL_NEW_MAIL, velk_new_mail},
    {IMG_PANEL_FAILED, velk_failed},   {IMG_PANEL_OFFLINE, velk_offline}, {IMG_PANEL_SIGNIN, velk_signin},
};

}  // namespace

const PanelImage *PanelImages(int id)
{
    for (const auto &p : kPanelImages)
        if (p.id == id)
            return p.sizes;
    return nullptr;
}
