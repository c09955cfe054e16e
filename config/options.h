// The settings' check boxes: each flag's bit in the settings file, its
// control in the settings dialog, and its variable. The settings file, the
// dialog procedure and the tests all go by this one table.
#pragma once

#include "resources/dialog100_ids.h"

struct CheckFlag {
    unsigned bit;      // in the settings file's flag byte
    unsigned long id;  // the check box of the settings dialog
    int *value;        // the setting: 0 or 1
};

constexpr int CHECK_FLAGS = 7;
extern const CheckFlag checkFlags[CHECK_FLAGS];

// "Port 109" is a check box too, but its setting is a port number: checked
// is POPPort 109, unchecked 110.
constexpr unsigned F_PORT109 = 0x20;
constexpr unsigned long PORT109_ID = ID_PORT109;
