// The dialog on the terminal: its layout and the state of the run, shared by
// drawing (dialog.cpp) and input (dlgrun.cpp).
#pragma once

#include <cstddef>

#include "platform/tty/tty.h"

// Where a dialog part is on the terminal.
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
