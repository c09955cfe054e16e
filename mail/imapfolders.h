// The IMAP folders one connection watches: the server field's (INBOX when it
// names none) first, then velk.conf's folders key (config/folders.h). Each
// has its count (STATUS, RFC 9051 6.3.11), how it goes on the wire (modified
// UTF-7, RFC 3501 5.1.3, or UTF-8 once UTF8=ACCEPT is enabled, RFC 6855),
// and what the last complete check saw of it (UIDVALIDITY, UIDNEXT), which
// --check keeps in the state file "imap":
//
//   VALIDITY NEXT            INBOX's, as every version has written it
//   VALIDITY NEXT NAME       one line for each other folder watched
//
// Mail waits when a folder holds unseen messages; it is new when a folder
// with unseen messages had its UIDNEXT grow or its UIDVALIDITY change.
#pragma once

#include <cstddef>

#include "config/folders.h"
#include "mail/check.h"

constexpr size_t FOLDER_WIRE_SIZE = 2 * FOLDER_NAME_MAX + 3;  // quoted modified UTF-7, "&" as "&-"
constexpr size_t FOLDER_WHY_SIZE = 160;

struct Folder {
    char name[FOLDER_NAME_SIZE];  // UTF-8 as the user wrote it; "INBOX" for INBOX
    char wire[FOLDER_WIRE_SIZE];  // as commands name it: INBOX, or a quoted string
    char raw[FOLDER_WIRE_SIZE];   // as a response names it, unquoted
    long messages, unseen, uidnext, uidvalidity;  // -1: not known
    int refused;                  // STATUS was answered NO or BAD: not watched
    char why[FOLDER_WHY_SIZE];    // that answer, masked and cut (server text: shown made visible)
    int isNew;                    // its mail was new at the last count
    int stale;                    // the server said it changed, without the whole count: STATUS again
    int moved;                    // the server said its new count whole
    int heard;                    // a STATUS of it came (NOTIFY's first word)
    int polled;                   // not told of by the server: asked at each renewal
};

struct FolderList {
    int n;         // folders watched, 1 to FOLDERS_MAX
    int selected;  // the one examined for IDLE: the first not refused
    int utf8;      // UTF8=ACCEPT is enabled: names go as UTF-8
    int notify;    // NOTIFY (RFC 5465) tells the others' changes
    Folder f[FOLDERS_MAX];
};

extern FolderList lastFolders;  // the folders of the last check

// The list for a check from the server text and velk.conf's folders key;
// every count unknown. Returns 0, or -1 with why (in parentheses).
int SetFolders(const char *server, const char *list, char *why, size_t whySize);

// 1 when a name is not ASCII (UTF8=ACCEPT is worth enabling).
int FoldersNeedUtf8();

// Each folder's wire and raw forms, UTF-8 (utf8) or modified UTF-7.
void FoldersWire(int utf8);

// An untagged STATUS (p past "* ") of a watched folder: the numbers it
// gives taken. Returns 1 when they moved the folder's count (marked moved,
// or stale when UNSEEN was not among them), 0 when they did not, -1 when it
// is no watched folder's STATUS.
int FolderTakeStatus(const char *p);

// How many folders are not refused.
int FoldersUsable();

// The first stale folder's index, its mark taken off; -1 when none is.
int FolderNextStale();
int FoldersStale();  // 1 when one is stale
int FoldersMoved();  // 1 when one moved and none is stale
// Every usable folder but the selected one marked stale (a count that asks them all).
void FoldersAskAll();
// The same for the polled ones; how many.
int FoldersAskPolled();

// The refusal of folder i's STATUS: reply (the tagged response past its
// tag) kept masked.
void FolderRefused(int i, const char *reply);

// The rule over every folder with its count into lastCheck (count and
// unseen summed, UIDNEXT and UIDVALIDITY the selected folder's, the status
// line of the sums), each folder's mark moved on. Returns 1 when a message
// arrived in any folder.
int JudgeFolders();

// What the last complete check saw of the folder named name: its
// UIDVALIDITY and UIDNEXT, -1 each when nothing.
void FolderSeen(const char *name, long *uidvalidity, long *uidnext);

// The state file's text ("" or a file of an earlier version: INBOX alone)
// as what this process saw; and what it has seen, as the file keeps it.
void FoldersStateLoad(const char *text);
void FoldersStateText(char *text, size_t size);

// The count of each folder for a person, "INBOX 2 of 10, Lists/velk 1 of
// 3, Old: not watched (NO [NONEXISTENT] ...)", between sep; "" when one
// folder is watched and counted (the status line says it all). Raw: the
// caller makes it visible.
void FolderSummary(char *out, size_t size, const char *sep);
