// Desktop notifications in the place of the boxes shown while polling
// (velk --notify, or VELK_NOTIFY=1): sent, and velk goes on at once. Where
// no notification server answers, velk says so once and shows the boxes.
#pragma once

extern int NotifyDesktop;  // chosen by --notify or VELK_NOTIFY=1

// 0 when a notification took the new-mail box's place; -1: show the box.
int NoteMail(const char *status, int isNew);
// 0 when a notification took the error box's place; -1: show the box.
// summary is its one line, text the error box's text, as its body.
int NoteError(const char *summary, const char *text);

// Why notifications went unanswered (made visible), the first time it is
// asked after that happened; null otherwise, so that it is said once.
const char *NotesUnanswered();

// A person's words for a status line: "2 messages waiting" (prefixed "New
// mail: " when new), into out.
void MailSummary(char *out, unsigned long size, const char *status, int isNew);
