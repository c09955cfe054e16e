// Template 100: the settings dialog, every control in template order.
#pragma once

#include "platform/window.h"
#include "resources/dialog100_ids.h"

extern const DlgTemplate dialog100;
