// The settings file as the C++ tests write it: the server, the user name and
// the password, each ended by '|', then the flag byte, the interval byte (a
// check every interval + 1 minutes) and "||". The bits are written out here
// rather than taken from velk's table, so that the tests hold velk to the
// file's layout (tests/unit/settings_file_test.cpp holds the names to
// velk's).
#pragma once

#include <fstream>
#include <string>

// The flag byte's bits, named for the settings dialog's check boxes.
enum : unsigned {
    FLAG_MSGBOX = 0x01,       // "MsgBox Notification"
    FLAG_AUTOEXIT = 0x02,     // "AutoExit"
    FLAG_NEWONLY = 0x04,      // "Notify New Only"
    FLAG_ERRORS = 0x08,       // "Error Notification"
    FLAG_QUIET = 0x10,        // "Quiet"
    FLAG_PORT109 = 0x20,      // "Port 109"
    FLAG_ALTPOINT = 0x40,     // "Alt Pointers"
    FLAG_QUERYCURSOR = 0x80,  // "QueryCursor"
    // What a settings dialog shows the first time.
    FLAG_DEFAULTS = FLAG_MSGBOX | FLAG_AUTOEXIT | FLAG_NEWONLY | FLAG_QUERYCURSOR,
};

inline std::string SettingsBytes(const std::string &server, const std::string &user, const std::string &password,
                                 unsigned flags, unsigned interval = 0)
{
    std::string b = server + '|' + user + '|' + password + '|';
    b += static_cast<char>(flags & 0xFF);
    b += static_cast<char>(interval & 0xFF);
    return b + "||";
}

// Writes the bytes to dir/velk.ini; false when they could not be written.
inline bool WriteSettingsFile(const std::string &dir, const std::string &bytes)
{
    std::ofstream f(dir + "/velk.ini", std::ios::binary | std::ios::trunc);
    f << bytes;
    f.close();
    return static_cast<bool>(f);
}
