// The IMAP folders velk watches, as text: one folder name (the server
// field's path, mail/server.h) and velk.conf's list of more (the folders key).
// A name is UTF-8 as the user writes it; mail/imapfolders.h sends it.
#pragma once

#include <cstddef>

// At most this many folders are watched in all, the server field's one
// included, each name at most FOLDER_NAME_MAX bytes of UTF-8: so every
// command stays within one 512-byte line (STATUS of the longest name in
// modified UTF-7, whose "&" doubles, quoted), and NOTIFY naming them all
// within the 8192 octets RFC 7162 section 4 asks servers to take; and the
// tooltip and the state file stay short. Each folder is one STATUS a count.
constexpr int FOLDERS_MAX = 16;
constexpr size_t FOLDER_NAME_MAX = 160;
constexpr size_t FOLDER_NAME_SIZE = FOLDER_NAME_MAX + 1;

// A folder name velk can send: 1 to FOLDER_NAME_MAX bytes of well-formed
// UTF-8 without control characters. Returns 0, or -1 with why.
int FolderNameRefused(const char *name, char *why, size_t whySize);

// The folders key's value: names separated by commas, blanks around each
// dropped; "\," is a comma of a name and "\\" a backslash. At most max
// names into names; an empty list is none. Returns how many, or -1 with why.
int FolderNames(const char *text, char (*names)[FOLDER_NAME_SIZE], int max, char *why, size_t whySize);

// velk.conf's parser of the folders key (config/conf.h's ConfParser): the
// list checked as FolderNames reads it (FOLDERS_MAX - 1 names at most, the
// server field's being one more), kept as written.
struct ConfKey;
int ConfFolderList(const ConfKey &key, const char *text, char *why, size_t size);
