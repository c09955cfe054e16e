// The preview of new mail over POP3 (the preview key of velk.conf), where
// the server's CAPA (RFC 2449) lists UIDL and TOP: UIDL tells the new
// messages from the ones of the last notice, TOP n 0 gives the headers of
// the newest new ones. Never RETR, never DELE.
#pragma once

#include <cstddef>

// The newest messages' UIDs kept from the last notice: enough to find where
// the new ones begin when a few of those were deleted since.
constexpr int POP3_UIDS_KEPT = 8;

// After STAT judged (lastCheck): with the preview on and new mail, fills
// the list; with no mail empties it. Returns 0, or -1 when the connection
// is fit for nothing more (a reply beyond its bounds, no answer).
int Pop3Preview(int s);

// The UIDs kept, as text for the status file ("" when none are kept: the
// preview was never asked), and taken back from it (anything that does not
// read as the UIDs keeps none).
void Pop3UidsText(char *text, size_t size);
void Pop3UidsLoad(const char *text);
