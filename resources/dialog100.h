// Template 100: the settings dialog, every control in template order.
#pragma once

#include "resources/dialog100_ids.h"
#include "resources/dlgtemplate.h"

extern const DlgTemplate dialog100;
