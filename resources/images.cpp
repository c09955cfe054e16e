// The table of velk's built-in images; the XPM files are C source.
#include "images.h"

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

const Image kImages[] = {
    {111, icon111_xpm},
    {112, icon111_16_xpm},
    {201, pointer201_xpm},
    {202, pointer202_xpm},
    {203, pointer203_xpm},
    {204, pointer204_xpm},
    {205, pointer205_xpm},
    {206, pointer206_xpm},
    {207, pointer207_xpm},
    {208, pointer208_xpm},
    {260, icon260_xpm},
    {261, icon261_xpm},
};

}  // namespace

const char *const *FindImage(int id) {
    for (const Image &image : kImages) {
        if (image.id == id) {
            return image.xpm;
        }
    }
    return nullptr;
}
