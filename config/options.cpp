#include "config/options.h"

#include "config/settings.h"

const CheckFlag checkFlags[CHECK_FLAGS] = {
    {0x01, ID_MSGBOX, &ShowMsgBox}, {0x02, ID_AUTOEXIT, &EnableEnd}, {0x04, ID_NEWONLY, &ShowNewOnly},
    {0x08, ID_ERRORS, &ReportErrors}, {0x10, ID_QUIET, &Quiet}, {0x40, ID_ALTPOINT, &AltPoint},
    {0x80, ID_QUERYCURSOR, &QueryCursor},
};
