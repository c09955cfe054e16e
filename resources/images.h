// velk's built-in images (mail pointers and icons), found by resource id.
#ifndef VELK_RESOURCES_IMAGES_H
#define VELK_RESOURCES_IMAGES_H

// One image: its resource id and its XPM 3 data (header string, colour
// strings, then one string per pixel row).
struct Image {
    int id;
    const char *const *xpm;
};

// Resource ids:
//   111  program icon, 32x32      112  program icon, 16x16
//   201  mail waiting             205  mail waiting (alternate set)
//   202  asking the mailbox       206  asking the mailbox (alternate set)
//   203  connection failed        207  connection failed (alternate set)
//   204  new mail                 208  new mail (alternate set)
//   260  OK mark (check)          261  Cancel mark (cross)
// Pointer images carry their hot spot in the XPM header.

// Returns the XPM data of the image with the given id, or nullptr when
// there is no such image.
const char *const *FindImage(int id);

#endif  // VELK_RESOURCES_IMAGES_H
