// The window-manager attachment as velk makes it: one WinInitialize and one
// WinCreateMsgQueue, ended by WinDestroyMsgQueue and WinTerminate, with the
// handles in hab and hmq. Only this file writes them.
#pragma once

#include "platform/pm.h"

extern HAB hab;  // anchor block of the current attachment; each attachment replaces the last
extern HMQ hmq;  // message queue of the current attachment, likewise

// Attaches, storing the handles in hab and hmq; 0 in either is a failure,
// which the caller tests or not (hmq is not asked for without hab).
void AttachWindowManager();
// Detaches the attachment in hab and hmq.
void DetachWindowManager();

// A box with an attachment of its own: attach, WinMessageBox from the
// desktop, detach; failures are not tested. Every box velk shows outside
// the start-up attachment is one of these (polling holds none).
void AttachedBox(const char *text, const char *title, ULONG style);
