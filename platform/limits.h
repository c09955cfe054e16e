// The limits the settings and the window model's entry fields share, in a
// header with no includes: the window model keeps to them without knowing
// the settings.
#pragma once

constexpr int TEXT_SIZE = 200;      // a text setting: at most 199 characters and a NUL
constexpr char SETTINGS_SEP = '|';  // the settings file's field separator: no text setting can hold it
