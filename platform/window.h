// Dialog windows and their controls: built from a template, changed by the
// operations of pm.h and by a screen acting for the user. Nothing here draws,
// so a dialog runs as well without any terminal.
#pragma once

#include <cstddef>

#include "platform/pm.h"
#include "resources/dlgtemplate.h"  // DlgTemplate and its classes and styles

// Notification codes of WM_CONTROL (high half of mp1).
constexpr USHORT SLN_CHANGE = 1, SLN_SLIDERTRACK = 2;
constexpr USHORT BN_CLICKED = 1;
constexpr USHORT EN_SETFOCUS = 1, EN_CHANGE = 4;

// WM_CHAR: mp1 low half holds the flags, mp2 high half the virtual key.
constexpr USHORT KC_VIRTUALKEY = 0x0002;
constexpr USHORT VK_ESC = 0x000F;

// Sources of WM_COMMAND (low half of mp2).
constexpr USHORT CMDSRC_PUSHBUTTON = 1, CMDSRC_OTHER = 0;

constexpr int CTL_TEXT = 256;  // a control's text: at most 255 bytes

// One control as the dialog holds it now.
struct DlgControl {
    ULONG id;
    int cls;
    ULONG style;
    int x, y, cx, cy;
    int icon;
    char text[CTL_TEXT];
    int check;
    int arm, increments;  // sliders: 0 <= arm < increments
};

// window.cpp: building a dialog from its template, and ending it.

// Builds the dialog of template dlgId with its controls and sends it
// WM_INITDLG; 0 when there is no such template.
HWND DlgCreate(PFNWP proc, ULONG dlgId);
// Test-only: as DlgCreate, from a template of the test's own.
HWND DlgCreateFrom(PFNWP proc, const DlgTemplate *tpl);
// Frees the dialog's slot and wipes it: no entry field's text stays behind.
void DlgDestroy(HWND dlg);

// window.cpp: what a screen reads to draw the dialog.
const DlgTemplate *DlgTemplateOf(HWND dlg);
const char *DlgTitle(HWND dlg);
int DlgCount(HWND dlg);
const DlgControl *DlgControlAt(HWND dlg, int index);
int DlgIndexOf(HWND dlg, ULONG id);  // -1: no such control
int DlgFocus(HWND dlg);              // index of the focused control, -1: none
// 1 once WinDismissDlg ended the dialog, with its result.
int DlgDismissed(HWND dlg, ULONG *result);

// window.cpp: what a screen does for the user; each sends the dialog
// procedure what the control would.
void DlgSetFocus(HWND dlg, int index);           // entry fields: WM_CONTROL EN_SETFOCUS
void DlgToggle(HWND dlg, int index);             // check boxes: WM_CONTROL BN_CLICKED
void DlgMoveArm(HWND dlg, int index, int arm, int released);  // SLN_SLIDERTRACK / SLN_CHANGE
void DlgPress(HWND dlg, int index);              // push buttons: WM_COMMAND with the id
void DlgEdit(HWND dlg, int index, const char *text);  // entry fields: as DlgEntryText, WM_CONTROL EN_CHANGE
void DlgEscape(HWND dlg);                        // WM_CHAR with VK_ESC
void DlgClose(HWND dlg);                         // the frame's close: WM_COMMAND DID_CANCEL

// controls.cpp: what every screen does alike, so that the terminal and the
// desktop keep the same rules: entry fields, button labels, the keys and the
// geometry.

// Entry fields hold at most DLG_ENTRY_MAX bytes (what a text setting holds)
// and never a byte the settings file cannot store: DlgEdit drops those, and
// a screen refuses them as they are typed.
extern const size_t DLG_ENTRY_MAX;
int DlgEntryRefuses(unsigned ch);
// The text as an entry field would take it: refused bytes dropped, cut at the
// limit on a whole UTF-8 character. Returns the length.
size_t DlgEntryText(char *dst, size_t size, const char *src);

// A button's "#ICON\t~Label": the mini-icon (0: none), the label without its
// "~", and where its mnemonic is in it (-1: none).
struct DlgLabel {
    int icon;
    char text[CTL_TEXT];
    int mnemonic;
};
void DlgParseLabel(const char *text, DlgLabel *label);
int DlgMnemonic(HWND dlg, unsigned ch);  // the button with mnemonic ch (any case), -1: none
int DlgDefaultButton(HWND dlg);          // BS_DEFAULT, else the first button; -1: none
void DlgEnter(HWND dlg);                 // Enter: presses the focused button, else the default one
int DlgNextTab(HWND dlg, int step);      // the tab stop step (+1, -1) from the focus; -1: none

// Dialog units in a screen's own units: one horizontal unit is xNum/xDen of
// them, one vertical unit yNum/yDen. Rectangles count from the frame's top
// left (the template's origin is its lower left); place and size are each
// rounded to the nearest unit, sizes at least 1.
struct DlgScale {
    int xNum, xDen, yNum, yDen;
};
struct DlgRect {
    int x, y, cx, cy;
};
DlgRect DlgFrameRect(HWND dlg, DlgScale s);  // x = y = 0
DlgRect DlgControlRect(HWND dlg, int index, DlgScale s);
