// One POP3 check (RFC 1939): greeting, USER, PASS, STAT, the new-mail
// decision, QUIT. It never lists, retrieves or deletes messages, and it
// has no push: the connection lives for one check.
#pragma once

#include "mail/check.h"
#include "mail/protocol.h"

// The first 29 characters of the STAT reply of the last check that found
// mail; the next check's mail is new when its status differs. --check keeps
// it in the state folder's file "status".
extern char oldMailMsg[STATUS_SIZE];

// POP3's table, named by the pop3, pop3s and pop3+insecure schemes and by a
// server text without a scheme (server.cpp).
extern const ProtocolOps pop3Protocol;
