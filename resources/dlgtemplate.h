// The format of a dialog template: the controls of a dialog as its resource
// describes them, with their classes and style bits. No includes: resources/
// is data, and the window model (platform/window.h) builds dialogs from it.
#pragma once

// Control classes.
enum : int { CLS_SLIDER, CLS_BUTTON, CLS_ENTRY, CLS_TEXT, CLS_ICON, CLS_CHECKBOX };

// Styles (one bit set for every class; the class says which apply).
constexpr unsigned long WS_VISIBLE = 0x80000000, WS_TABSTOP = 0x00020000, WS_GROUP = 0x00010000;
constexpr unsigned long WS_CLIPSIBLINGS = 0x10000000, WS_SAVEBITS = 0x04000000;
constexpr unsigned long FS_DLGBORDER = 0x0080, FS_SCREENALIGN = 0x0200, FS_NOBYTEALIGN = 0x0400;
constexpr unsigned long FCF_TITLEBAR = 0x0001, FCF_SYSMENU = 0x0002;
constexpr unsigned long SLS_HORIZONTAL = 0x0001, SLS_BOTTOM = 0x0002, SLS_SNAPTOINCREMENT = 0x0004,
                        SLS_RIBBONSTRIP = 0x0008;
constexpr unsigned long BS_DEFAULT = 0x0001, BS_TEXT = 0x0002, BS_MINIICON = 0x0004;
constexpr unsigned long ES_MARGIN = 0x0001, ES_AUTOSCROLL = 0x0002, ES_UNREADABLE = 0x0004;
constexpr unsigned long DT_CENTER = 0x0001, DT_RIGHT = 0x0002, DT_VCENTER = 0x0004;  // neither across: left

struct DlgItem {
    unsigned long id;
    int cls;
    const char *text;  // a button's "#ICON\t~Label": mini-icon, then label with mnemonic
    int x, y, cx, cy;  // dialog units from the frame's lower left
    unsigned long style;  // WS_* and the class's own
    int icon;             // static icons: the image id
    int scale1, scale2, spacing;  // sliders: increments of the two scales
};

struct DlgMenuItem {
    unsigned short id;
    unsigned short attribute;
};

struct DlgTemplate {
    unsigned long id;
    const char *title;
    int x, y, cx, cy;
    unsigned long style, frameFlags;
    unsigned long firstFocus;  // 0: the first tab stop
    const DlgItem *items;
    int count;
    const DlgMenuItem *sysMenu;  // with FCF_SYSMENU
    int sysMenuCount;
};
