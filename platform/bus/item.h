// The status item (StatusNotifierItem, as KDE and freedesktop.org describe
// it) and its menu (com.canonical.dbusmenu).
#pragma once

#include <cstddef>

struct BusItemState;

int ItemShow(const char *id, const char *title, const BusItemState *state, char *why, size_t whySize);
void ItemSet(const BusItemState *state);

// The old-style system tray's icon, shown instead of the item where no
// status notifier host runs (platform/tray.h): the descriptor to wait on
// (busFd, or one readable when busFd or the tray's is), what was asked
// through it (BUS_*), and the icon taken away.
int ItemWaitFd(int busFd);
int ItemTrayProcess();
void ItemTrayClose();
