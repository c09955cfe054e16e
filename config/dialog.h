#pragma once

#include "platform/pm.h"
#include "resources/dialog100_ids.h"

// Runs the settings dialog modally: 0, or -1 when it cannot be created.
// Cancel is left in WasCanned.
int RunSettingsDialog();
MRESULT MyGetInfoDlg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void SetSysMenu(HWND hwnd);
