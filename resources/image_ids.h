// The resource ids of velk's built-in images (images.cpp holds them), for the
// code that names one. No includes, as dialog100_ids.h.
#pragma once

enum : int {
    IMG_ICON = 111,        // program icon, 32x32
    IMG_ICON_SMALL = 112,  // program icon, 16x16

    // The mail pointers: the default set, then the alternate set in the same
    // order (IMG_ALT_OFFSET further on).
    IMG_MAIL = 201,           // mail waiting
    IMG_MAIL_QUERY = 202,     // asking the mailbox
    IMG_NO_MAIL_QUERY = 203,  // connection failed
    IMG_NEW_MAIL = 204,       // new mail
    IMG_MAIL_ALT = 205,
    IMG_MAIL_QUERY_ALT = 206,
    IMG_NO_MAIL_QUERY_ALT = 207,
    IMG_NEW_MAIL_ALT = 208,

    // The status item's icons, drawn for a panel in several sizes
    // (PanelImages in images.h; resources/icons/ holds their SVGs).
    IMG_PANEL_NO_MAIL = 301,
    IMG_PANEL_MAIL = 302,
    IMG_PANEL_NEW_MAIL = 303,
    IMG_PANEL_FAILED = 304,
    IMG_PANEL_OFFLINE = 305,
    IMG_PANEL_SIGNIN = 306,

    IMG_OK_MARK = 260,      // the OK button's mini-icon (a check)
    IMG_CANCEL_MARK = 261,  // the Cancel button's mini-icon (a cross)
};

constexpr int IMG_ALT_OFFSET = IMG_MAIL_ALT - IMG_MAIL;
