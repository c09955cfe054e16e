// The settings dialog (template 100): its run, its procedure and the
// system-menu clean-up the procedure does at its start.
#pragma once

#include "platform/pm.h"
#include "resources/dialog100_ids.h"

// How a run of the settings dialog ended.
enum : int { SETTINGS_NO_DIALOG = -1, SETTINGS_OK = 0, SETTINGS_CANCEL = 1 };

// Runs the settings dialog modally. Returns SETTINGS_OK, SETTINGS_CANCEL, or
// SETTINGS_NO_DIALOG when it cannot be created.
int RunSettingsDialog();
// The dialog procedure: OK stores every setting, Cancel none (the interval
// changes as the slider moves, either way).
MRESULT MyGetInfoDlg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Removes the disabled entries of a dialog's system menu, if it has one.
void SetSysMenu(HWND hwnd);
