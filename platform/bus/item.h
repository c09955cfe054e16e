// The status item (StatusNotifierItem, as KDE and freedesktop.org describe
// it) and its menu (com.canonical.dbusmenu).
#pragma once

#include <cstddef>

struct BusItemState;

int ItemShow(const char *id, const char *title, const BusItemState *state, char *why, size_t whySize);
void ItemSet(const BusItemState *state);
