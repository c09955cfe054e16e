#pragma once

#include "platform/pm.h"

// Plays a sine of the pitch and length on the default sound device and
// returns after it: 0, or -1 when no device opens (nothing is heard then).
int PlayTone(ULONG hz, ULONG milliseconds);
