// Desktop notifications (the freedesktop notification specification, 1.2).
#pragma once

#include <cstddef>

struct BusNote;

void NoteWatchActions();
int NoteSend(const BusNote *note, char *why, size_t whySize);
