// The dialog on the terminal: its layout and the state of the run, shared by
// drawing (screen_tty_dialog.cpp) and input (screen_tty_dlgrun.cpp).
#pragma once

#include <cstddef>

#include "platform/window.h"

// Four dialog units to a column, eight to a row, the origin at the lower left.
struct Cells {
    int row, col, rows, cols;  // on the terminal
};

struct TtyDialogRun {
    HWND dlg;
    size_t cursor, scroll;  // the focused entry field: byte offsets
    int selected;           // its whole text is selected
    int dragging;           // the slider the mouse holds, -1: none
};
extern TtyDialogRun ttyRun;

int TtyDialogFits();                // the terminal holds the frame
Cells TtyFrameCells();
Cells TtyControlCells(int index);   // where control index is, on the terminal
int TtySliderCol(int index, int arm);
int TtySliderArm(int index, int col);
void TtyDrawDialog();
