// One POP3 check (RFC 1939): greeting, USER, PASS, STAT, the new-mail
// decision, QUIT. It never lists, retrieves or deletes messages.
#pragma once

// RFC 1939: a response is at most 512 bytes with its CR LF, so every one
// fits a line whole (a cut one would be read as the next reply).
constexpr int LINE_SIZE = 513;
constexpr int STATUS_SIZE = 30;  // a status line keeps at most 29 characters
constexpr int MAX_TRIES = 3;     // a failed read or send is tried this often in all

extern char oldMailMsg[STATUS_SIZE];

// Runs one check on a connected descriptor and always closes it.
void RunCheck(int hSock);
