// Desktop notifications in the place of the boxes shown while polling
// (velk --notify, or VELK_NOTIFY=1): sent, and velk goes on at once. Where
// no notification server answers, velk says so once and shows the boxes.
// Each names the account it is about and says what happened in words of
// velk's own: the summary short, what matters first (GNOME Shell cuts it at
// about 24 characters), the account and the details in the body.
#pragma once

#include <cstddef>

#include "mail/preview.h"

extern int NotifyDesktop;  // chosen by --notify or VELK_NOTIFY=1

// What a check counted, for a new-mail notice (-1: not known).
struct MailNews {
    const char *status;  // the status line, as the box shows it
    long count;          // messages in the mailbox
    long octets;         // their size (POP3's STAT)
    long unseen;         // IMAP's unseen messages; -1 in POP3
    int isNew;           // new since the last check
};

// 0 when a notification took the new-mail box's place; -1: show the box.
int NoteMail(const MailNews &news);
// 0 when a notification took the error box's place (or the same error was
// notified last and still stands: the status item shows it meanwhile);
// -1: show the box. summary is its one line; detail the server's words or
// velk's reason (in parentheses), as the box shows them after its title;
// signIn: its icon is the sign-in one (velk-signin), else velk-failed.
int NoteError(const char *summary, const char *detail, int signIn = 0);
// A cycle ended: in a failure (refused), or not (mail counted, or no
// connection). After any cycle but a refused one, the next error is notified
// even when it is the one notified last.
void NoteCycleEnded(int refused);

// Why notifications went unanswered (made visible), the first time it is
// asked after that happened; null otherwise, so that it is said once.
const char *NotesUnanswered();

// The account a notice or the status item names: the user and the host,
// without the scheme; the port only where the server text names one that is
// not its scheme's own ("ann@imap.example.org", "ann@[::1]:2110"). As typed:
// the caller makes it visible.
void AccountName(char *out, size_t size, const char *user, const char *server, int port);

// A person's words for what a check counted, into out: the summary ("New
// mail: 31 messages", "2 messages waiting", "3 unseen messages"), and the
// body's line ("37 messages, 7.6 kB", "3 unseen of 120 messages").
void MailSummary(char *out, size_t size, const MailNews &news);
void MailWords(char *out, size_t size, const MailNews &news);

// A size in octets in words: "320 bytes", "7.6 kB", "12.3 MB" (powers of 1000).
void SizeWords(char *out, size_t size, long octets);

// An error's detail in words: velk's own reason out of its parentheses and
// begun with a capital ("(no answer from the server)": "No answer from the
// server"), the server's words as they are; line breaks and runs of spaces
// as one space.
void ErrorWords(char *out, size_t size, const char *detail);

// The preview's words (the preview key on): the newest message's sender and
// subject ("Alice Example: Lunch tomorrow?", the one alone where the other is
// ""), then on a line of its own how many other new messages there are ("and
// 3 more"); "" when the list is empty. list's texts are made visible
// already; the caller escapes markup.
void PreviewLine(char *out, size_t size, const MailPreview &e);
void PreviewWords(char *out, size_t size, const PreviewList &list);

// A notification's body: preview (made visible already; "" none) on its
// first lines, then the account and text, made visible; all of it
// markup-escaped.
void NoteBody(char *out, size_t size, const char *preview, const char *text);

// The status item's lines for the preview: each held message's PreviewLine
// cut to PREVIEW_ITEM_CHARS characters (a "…" at the end of a longer one),
// newest first, then "and N more" for the messages beyond them. Returns how
// many lines were written, 0 for an empty list.
constexpr int PREVIEW_ITEM_CHARS = 80;
constexpr size_t PREVIEW_ITEM_SIZE = PREVIEW_ITEM_CHARS * 4 + 4;
constexpr int PREVIEW_ITEMS = PREVIEW_MAX + 1;
int PreviewItems(char (*lines)[PREVIEW_ITEM_SIZE], const PreviewList &list);
