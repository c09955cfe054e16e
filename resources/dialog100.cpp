// Template 100, the settings dialog: every control in template order.
#include "resources/dialog100.h"

#include "resources/image_ids.h"
#include "resources/version.h"

constexpr unsigned long V = WS_VISIBLE, TAB = WS_TABSTOP, GRP = WS_GROUP;
constexpr unsigned long ENTRY = ES_MARGIN | ES_AUTOSCROLL;
constexpr unsigned long MID = DT_CENTER | DT_VCENTER;

// The buttons name their mini-icons in their text.
static_assert(IMG_OK_MARK == 260 && IMG_CANCEL_MARK == 261);

static const DlgItem items[] = {
    {ID_SLIDER, CLS_SLIDER, "", 78, 87, 64, 12,
     V | TAB | GRP | SLS_HORIZONTAL | SLS_BOTTOM | SLS_SNAPTOINCREMENT | SLS_RIBBONSTRIP, 0, 12, 5, 0},
    {ID_OK, CLS_BUTTON, "#260\t~Ok", 227, 150, 54, 20, V | TAB | BS_DEFAULT | BS_TEXT | BS_MINIICON, 0, 0, 0, 0},
    {ID_SERVER, CLS_ENTRY, "pop.example.com", 91, 166, 110, 8, V | TAB | ENTRY, 0, 0, 0, 0},
    {ID_SERVER_LABEL, CLS_TEXT, "POP Server", 25, 166, 58, 8, V | GRP | DT_RIGHT, 0, 0, 0, 0},
    {ID_USER_LABEL, CLS_TEXT, "POP UserID", 29, 151, 54, 8, V | GRP | DT_RIGHT, 0, 0, 0, 0},
    {ID_PASS_LABEL, CLS_TEXT, "PassWord", 34, 136, 49, 8, V | GRP | DT_RIGHT, 0, 0, 0, 0},
    {ID_USER, CLS_ENTRY, "myid", 91, 151, 110, 8, V | TAB | ENTRY, 0, 0, 0, 0},
    {ID_PASS, CLS_ENTRY, "password", 91, 136, 110, 8, V | TAB | ENTRY | ES_UNREADABLE, 0, 0, 0, 0},
    {ID_TIME_LABEL, CLS_TEXT, "Time", 40, 85, 32, 8, V | GRP | DT_CENTER, 0, 0, 0, 0},
    {ID_ABOUT, CLS_TEXT, "velk " VELK_VERSION " - POP3 mail watcher", 74, 116, 142, 12, V | GRP | MID, 0, 0, 0, 0},
    {ID_ABOUT2, CLS_TEXT, "checks your mail", 108, 108, 68, 8, V | GRP | DT_CENTER, 0, 0, 0, 0},
    {ID_LOW_END, CLS_TEXT, "1", 72, 78, 20, 8, V | GRP | MID, 0, 0, 0, 0},
    {ID_HIGH_END, CLS_TEXT, "12", 130, 78, 20, 8, V | GRP | MID, 0, 0, 0, 0},
    {ID_ICON, CLS_ICON, "", 26, 108, 20, 16, V | GRP, IMG_ICON, 0, 0, 0},
    {ID_CANCEL, CLS_BUTTON, "#261\t~Cancel", 227, 120, 54, 20, V | TAB | BS_TEXT | BS_MINIICON, 0, 0, 0, 0},
    {ID_MINUTES, CLS_TEXT, "1", 46, 73, 20, 8, V | GRP | MID, 0, 0, 0, 0},
    {ID_MSGBOX, CLS_CHECKBOX, "MsgBox Notification", 9, 53, 100, 10, V | TAB, 0, 0, 0, 0},
    {ID_AUTOEXIT, CLS_CHECKBOX, "AutoExit", 9, 38, 76, 10, V | TAB, 0, 0, 0, 0},
    {ID_NEWONLY, CLS_CHECKBOX, "Notify New Only", 9, 23, 80, 10, V | TAB, 0, 0, 0, 0},
    {ID_ERRORS, CLS_CHECKBOX, "Error Notification", 9, 8, 86, 10, V | TAB, 0, 0, 0, 0},
    {ID_QUIET, CLS_CHECKBOX, "Quiet", 113, 53, 46, 10, V | TAB, 0, 0, 0, 0},
    {ID_PORT109, CLS_CHECKBOX, "Port 109", 113, 38, 50, 10, V | TAB, 0, 0, 0, 0},
    {ID_ALTPOINT, CLS_CHECKBOX, "Alt Pointers", 113, 23, 64, 10, V | TAB, 0, 0, 0, 0},
    {IMG_MAIL, CLS_ICON, "", 200, 82, 20, 16, V | GRP, IMG_MAIL, 0, 0, 0},
    {IMG_MAIL_QUERY, CLS_ICON, "", 200, 61, 20, 16, V | GRP, IMG_MAIL_QUERY, 0, 0, 0},
    {IMG_NO_MAIL_QUERY, CLS_ICON, "", 200, 40, 20, 16, V | GRP, IMG_NO_MAIL_QUERY, 0, 0, 0},
    {IMG_NEW_MAIL, CLS_ICON, "", 200, 19, 20, 16, V | GRP, IMG_NEW_MAIL, 0, 0, 0},
    {IMG_MAIL_ALT, CLS_ICON, "", 246, 82, 20, 16, V | GRP, IMG_MAIL_ALT, 0, 0, 0},
    {IMG_MAIL_QUERY_ALT, CLS_ICON, "", 246, 61, 20, 16, V | GRP, IMG_MAIL_QUERY_ALT, 0, 0, 0},
    {IMG_NO_MAIL_QUERY_ALT, CLS_ICON, "", 246, 40, 20, 16, V | GRP, IMG_NO_MAIL_QUERY_ALT, 0, 0, 0},
    {IMG_NEW_MAIL_ALT, CLS_ICON, "", 246, 19, 20, 16, V | GRP, IMG_NEW_MAIL_ALT, 0, 0, 0},
    {ID_DEFAULT_HEAD, CLS_TEXT, "Default", 185, 6, 50, 8, V | GRP | DT_CENTER, 0, 0, 0, 0},
    {ID_ALT_HEAD, CLS_TEXT, "Alternate", 230, 6, 52, 8, V | GRP | DT_CENTER, 0, 0, 0, 0},
    {ID_QUERYCURSOR, CLS_CHECKBOX, "QueryCursor", 113, 8, 75, 10, V | TAB, 0, 0, 0, 0},
};

const DlgTemplate dialog100 = {
    DLG_SETTINGS, "Ondrel v" VELK_VERSION, 7, -49, 294, 182,
    V | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER | FS_SCREENALIGN | FS_NOBYTEALIGN, FCF_TITLEBAR,
    0, items, static_cast<int>(sizeof items / sizeof items[0]), nullptr, 0,
};
