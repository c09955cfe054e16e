// The preview of new mail (the preview key of velk.conf): who wrote, about
// what and when, for the newest new messages. The conversations fill it
// (imap.cpp from UID FETCH of the header fields, pop3.cpp from TOP n 0),
// never by a command that marks, moves, deletes or downloads a message;
// control/ and notify/ show it. Off, nothing here is asked for or kept.
#pragma once

#include <cstddef>

constexpr int PREVIEW_MAX = 5;  // messages kept: the newest five
// Each text is UTF-8 made fit to show (control bytes visible, never cut
// inside a character); a longer one is shortened with "…".
constexpr size_t PREVIEW_FROM_SIZE = 256;     // the display name, else the address
constexpr size_t PREVIEW_SUBJECT_SIZE = 512;
constexpr size_t PREVIEW_DATE_SIZE = 64;      // as the Date field says it, folded whitespace made one blank
constexpr size_t PREVIEW_FOLDER_SIZE = 256;   // the folder's name in UTF-8; "" for INBOX or POP3
// A header block larger than this is read only this far (RFC 5322 allows
// lines of 998 bytes; folded fields may be longer, and a server may lie).
constexpr size_t PREVIEW_HEADER_MAX = 16384;

struct MailPreview {
    long uid;  // IMAP's UID; POP3: the message number of the check
    char from[PREVIEW_FROM_SIZE];
    char subject[PREVIEW_SUBJECT_SIZE];
    char date[PREVIEW_DATE_SIZE];
    char folder[PREVIEW_FOLDER_SIZE];
};

struct PreviewList {
    int count;   // entries held, newest first
    long more;   // new messages beyond the ones held ("and 3 more")
    MailPreview entry[PREVIEW_MAX];
};

extern PreviewList lastPreview;  // the new mail of the last notice; empty with the preview off

// Nothing previewed: count 0, more 0.
void ResetPreview();

// Adds e as the newest (the oldest held leaves, counted in more, once
// PREVIEW_MAX are held).
void AddPreview(const MailPreview &e);

// Fills e's from, subject and date from a header block as the server sent
// it (the From, Subject and Date fields, folded lines, RFC 2047 encoded
// words, RFC 6532 UTF-8), reading at most PREVIEW_HEADER_MAX bytes of it;
// uid and folder are left as they are. A field the block lacks is "".
// Returns 0, or -1 when the block holds none of the three.
int ParsePreviewHeaders(const char *raw, size_t n, MailPreview *e);
