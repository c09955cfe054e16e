// velk's version: the one place it is written (CMake reads it from here too).
#pragma once

#define VELK_VERSION "1.2"
