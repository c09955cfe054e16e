// Desktop notifications over org.freedesktop.Notifications (version 1.2 of the interface).
#pragma once

#include <cstddef>

struct BusNote;

void NoteWatchActions();
int NoteSend(const BusNote *note, char *why, size_t whySize);
