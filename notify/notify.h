// The mail pointers, tones and boxes that tell the user about mail and trouble.
#pragma once

#include <cstddef>

#include "notify/desknote.h"
#include "platform/pm.h"
#include "resources/version.h"

extern HPOINTER hMailPointer;         // mail waiting, unchanged since the last check
extern HPOINTER hMailQueryPointer;    // a connection attempt succeeded
extern HPOINTER hNoMailQueryPointer;  // a connection attempt failed
extern HPOINTER hNewMailPointer;      // new mail

constexpr const char *BOX_TITLE = "Ondrel v" VELK_VERSION;
constexpr ULONG QUERY_POINTER_MS = 500;
constexpr ULONG MAIL_POINTER_MS = 5000;
constexpr ULONG MAIL_HZ = 420, MAIL_MS = 200;
constexpr ULONG BYE_HZ = 600, BYE_MS = 100;
constexpr ULONG FAIL_HZ = 60, FAIL_MS = 100;
constexpr int DETAIL_MAX = 80;  // bytes of a server line an error box shows

void LoadPointerSet();     // the set AltPoint picks, before polling
void DestroyPointerSet();  // at shutdown
void ShowPointer(HPOINTER handle, ULONG milliseconds);  // held for that time; returns at once
// The pointer, the tone unless Quiet, and the new-mail box (or its
// notification) if ShowMsgBox.
void NotifyMail(HPOINTER handle, const MailNews &news);
// The new-mail notice: a box of its own attachment, kept above other windows.
void SockMsgBox(const char *text);
// The error notice: the error text (ErrorText) in a box of its own
// attachment, or under --notify a desktop notification with that summary.
// Callers ask ReportErrors first. signIn: only signing in again mends it
// (the notification shows the sign-in icon, as the status item does).
void SockErrorBox(const char *title, const char *detail, const char *summary, int signIn = 0);
// The error notice's text, as a box, a notification and the status item
// show it: "title detail", the detail cut to DETAIL_MAX bytes.
void ErrorText(char *out, size_t size, const char *title, const char *detail);
