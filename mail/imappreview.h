// The preview of new mail over IMAP (the preview key of velk.conf): the
// header fields of the newest messages, asked in the same step as the count
// with BODY.PEEK, which never sets \Seen (RFC 9051 6.4.5). imap.cpp sends
// and reads; this file says what to ask and takes the answers.
#pragma once

// 1 with the preview on.
int PreviewWanted();

// The FETCH of a count on the examined INBOX of exists messages: "FETCH *
// (UID)" as always, or, with the preview on and fresh above 0 (at most so
// many messages came since the last count: new UIDs are the highest, so the
// new messages are the last by sequence number), the newest of them, at
// most PREVIEW_MAX, with their UIDs and header fields. The highest UID
// comes with it either way. Valid until the next call.
const char *PreviewCountFetch(long exists, long fresh);

// An untagged FETCH of message seq (what: "FETCH (...)"), its header block
// in imapHeader: taken when it answers the FETCH asked, else ignored.
void PreviewFetched(long seq, const char *what);

// The FETCH asked was refused: its answers count for nothing.
void PreviewForget();

// The count is judged: when told (new mail) the list holds the new mail
// among the answers (UIDs from since, the last notice's UIDNEXT, 0 for none
// within this UIDVALIDITY, below uidnext), and "more" the new messages left
// out; it is emptied when no mail waits, and otherwise left as the last
// notice's.
void PreviewJudged(int told, int mail, long since, long uidnext, long messages);
