// The settings dialog's template id and the ids of its controls (ULONG), for
// the template (dialog100.cpp), the dialog procedure and the settings file's
// check-box table. No includes: the settings file code names its check
// boxes without the window model.
#pragma once

constexpr unsigned long DLG_SETTINGS = 100;

enum : unsigned long {
    ID_OK = 1, ID_CANCEL = 2,
    ID_SLIDER = 101, ID_TIME_LABEL = 102, ID_MINUTES = 103, ID_SERVER = 104, ID_SERVER_LABEL = 105,
    ID_USER_LABEL = 106, ID_PASS_LABEL = 107, ID_USER = 108, ID_PASS = 109, ID_ABOUT = 110, ID_ICON = 111,
    ID_ABOUT2 = 112, ID_MSGBOX = 113, ID_LOW_END = 114, ID_HIGH_END = 115, ID_AUTOEXIT = 116, ID_NEWONLY = 117,
    ID_ERRORS = 118, ID_PORT109 = 119, ID_ALTPOINT = 121, ID_DEFAULT_HEAD = 126, ID_ALT_HEAD = 127,
    ID_QUERYCURSOR = 128, ID_QUIET = 129,
};
