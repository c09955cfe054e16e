#pragma once

#include "platform/pm.h"

// Builds the dialog of template dlgId with its controls and sends it
// WM_INITDLG; 0 when there is no such template.
HWND DlgCreate(PFNWP proc, ULONG dlgId);
void DlgDestroy(HWND dlg);
