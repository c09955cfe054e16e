// Template 100: the settings dialog.
#pragma once

#include "platform/window.h"

extern const DlgTemplate dialog100;
