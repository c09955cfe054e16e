// What velk and its pointer program (velk-pointer) agree on.
#pragma once

constexpr const char *POINTER_PROGRAM = "velk-pointer";
// The longest a pointer is held (32 bits of milliseconds: about 49 days),
// and the largest scale of its image.
constexpr unsigned long POINTER_LONGEST_MS = 0xFFFFFFFFUL;
constexpr long POINTER_LARGEST_SCALE = 8;
