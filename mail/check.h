// What a check found, whatever the protocol: the record every conversation
// fills (lastCheck), its steps, and what the conversations share (a refusal
// recorded, the TLS upgrade, the line-break rule, the retry count, numbers,
// the password masked). The conversations are pop3.cpp and imap.cpp, each
// behind its table (protocol.h). Nothing here shows or prints anything:
// control/ tells the user (control/report.h, control/checkonce.h).
#pragma once

#include <cstddef>

#include "mail/socket.h"
#include "platform/limits.h"  // TEXT_SIZE

// RFC 1939: a response is at most 512 bytes with its CR LF, so every one
// fits a line whole (a cut one would be read as the next reply).
constexpr int LINE_SIZE = 513;
constexpr int STATUS_SIZE = 30;  // a status line keeps at most 29 characters

// A read whose wait ran out before any byte of the reply came is tried this
// often in all. Nothing else is tried again: not a send (it may have sent a
// part of the command), nor a read after a part of its reply.
constexpr int MAX_TRIES = 3;

// The step a check was refused at. What each one comes to (the box's
// title, --check's message and exit status) is one row of
// control/outcome.cpp.
enum CheckStep {
    STEP_NONE,      // the check ran through STAT
    STEP_GREETING,  // the server's first line
    STEP_TLS,       // TLS or STLS (IMAP: STARTTLS), before any user name was sent
    STEP_USER,
    STEP_PASS,
    STEP_STAT,
    STEP_SERVER,      // the server text names nothing to connect to: nothing was tried
    STEP_CAPABILITY,  // IMAP: CAPABILITY
    STEP_LOGIN,       // IMAP: LOGIN or AUTHENTICATE answered NO (the password)
    STEP_LOGIN_FAULT, // IMAP: LOGIN answered BAD or BYE, not answered, or no way to log in
    STEP_STATUS,      // IMAP: STATUS INBOX
    STEP_AUTH,        // POP3: AUTH (the auth key's mechanism) answered -ERR: the password
    STEP_TOKEN,       // the access token refused (XOAUTH2, OAUTHBEARER)
    STEP_SASL,        // the SASL exchange failed: a mechanism not offered, a bad challenge, a wrong SCRAM signature
    STEP_PASSWORD_COMMAND,  // password_command failed: nothing was sent
    STEP_TOKEN_COMMAND,     // token_command failed: nothing was sent
    STEP_COUNT,       // one past the last step
};

// A refusal the server marks as for now, not for good, by its response code
// (RFC 2449: [IN-USE], [LOGIN-DELAY]; RFC 3206: [SYS/TEMP]). IMAP's
// [INUSE] and [UNAVAILABLE] are the same two kinds.
enum Temporary {
    TEMP_NO,           // none (or [AUTH], [SYS/PERM], an unknown code: a refusal)
    TEMP_IN_USE,       // another session holds the mailbox
    TEMP_LOGIN_DELAY,  // logins too close together
    TEMP_SERVER,       // a passing fault of the server's
};

// What a plain check that was refused learnt about TLS from the server.
enum TlsHint {
    HINT_NONE,
    HINT_OFFERS_STLS,  // the greeting names STLS
    HINT_WANTS_TLS,    // the refusal names TLS, STLS or SSL
};

// Why a step had no answer (CheckResult's noAnswer): told apart, since a
// server that closes the connection did not go silent.
enum NoAnswer {
    ANSWERED = 0,
    NO_ANSWER_SILENT = 1,  // nothing in time, or the receive failed
    NO_ANSWER_CLOSED = 2,  // the server closed the connection
};

// Room for every failed receive of one check: each of POP3's five replies
// (greeting, STLS, USER, PASS, STAT) is read at most MAX_TRIES times; an
// IMAP check ends at its first.
constexpr int MAX_RECV_FAILURES = 5 * MAX_TRIES;

// What one check found. Filled by a protocol's check, acted on by control/.
struct CheckResult {
    CheckStep refused;       // STEP_NONE when the check ran through STAT
    int noAnswer;            // NoAnswer: refused because the server did not answer in time or went away
    char detail[LINE_SIZE];  // the refused step's reply, or the reason in parentheses
    char serverLine[LINE_SIZE];  // the refusing line as the server sent it (masked); "" for a reason of velk's
    Temporary temporary;         // the refusal is for now, by the server's response code
    TlsHint tlsHint;             // a plain USER or PASS refusal where TLS would have been had
    int mail;                // STAT counted one message or more
    int isNew;               // the mail is new since the last check (POP3: the status differs)
    int quiet;               // told without a notice: a push's count that only fell (imap.cpp)
    int signIn;              // no access token without a new OAuth2 sign-in (velk --authorize)
    long count;              // STAT's message count; -1 when the reply gave none
    long octets;             // STAT's size in octets; -1 when the reply gave none
    char reply[LINE_SIZE];   // the whole STAT reply
    char status[STATUS_SIZE];  // its first 29 characters (IMAP: "3 unseen of 120")
    int recvFailures;          // how many receives failed, in the order they did
    char recvWhy[MAX_RECV_FAILURES][SOCK_WHY_SIZE];  // each one's reason (SockWhy)
    // IMAP's (its table's JSON fields); -1 in a POP3 check.
    long unseen;             // messages without \Seen; -1 when not known
    long uidnext;            // RFC 9051 UIDNEXT; -1 when not known
    long uidvalidity;        // RFC 9051 UIDVALIDITY; -1 when not known
};

extern CheckResult lastCheck;  // what the last check found

// Runs the check of the protocol the descriptor's server speaks (its table,
// SockProtocol) on a connected descriptor from Socket, a descriptor from
// elsewhere (a test's socket pair) as plain POP3: lastCheck filled, the
// descriptor closed unless keep kept it for push (1 then, else 0). Shows
// nothing: the session is over, or waiting, before anybody is told.
int CheckMailbox(int hSock, int keep = 0);

// After Socket failed: when it refused the server text itself (nothing was
// tried, nothing sent), fills lastCheck as a check refused at STEP_SERVER and
// returns 1; otherwise 0 (a failed connection).
int ServerStepRefused();

// lastCheck emptied for a new check: nothing refused, no mail, every number
// -1 (not known).
void ResetCheck();

// The step is refused for a reason of velk's own, in parentheses;
// noAnswer (NoAnswer): because the server did not answer in time or closed. None
// of these closes the connection: a conversation's entry point does, once.
void Refused(CheckStep step, const char *reason, int noAnswer);

// The step is refused by the server's reply, kept masked as the detail and
// as the server's line.
void RefusedReply(CheckStep step, const char *reply);

// When text (the user name or the password) holds a line break, which would
// end the command early and start another one: the step refused, 1.
int LineBreakRefused(CheckStep step, const char *text);

// TLS on the connection from here on (SockStartTls); -1 with STEP_TLS
// refused when it cannot be had.
int StartTls(int s);

// The upgrade to TLS (STLS, STARTTLS) refused by the server's reply: the
// reply, masked, kept as the server's line, and STEP_TLS refused with
// "(COMMAND refused: REPLY)".
void UpgradeRefused(const char *command, const char *reply);

// A decimal number at p, one digit or more (RFC 1939, RFC 9051's number):
// the byte after it, or null when p holds no digit. A number too large to
// hold is kept as LONG_MAX.
const char *DecimalNumber(const char *p, long *value);

// RFC 4616: AUTHENTICATE PLAIN's message "\0user\0password" of the settings
// in RFC 4648 base64, as IMAP sends it, into out (PLAIN_SIZE bytes); the
// plain message is wiped. The caller wipes out.
constexpr size_t PLAIN_SIZE = (2 * TEXT_SIZE + 2) / 3 * 4 + 1;
void PlainResponse(char *out);

// Copies text into out (size bytes), with "***" wherever the password
// (the settings' or the password command's) stands in any form velk sends
// it in: as it is (POP3's PASS, an IMAP literal), inside an IMAP quoted
// string ('"' and '\' escaped), and within PlainResponse's base64, with or
// without its padding; and so the access token, as it is and within the
// token mechanism's base64. A server that echoes a command must not put a
// secret in a box, the JSON or a log.
void Masked(char *out, size_t size, const char *text);

// Sends prefix, then text, then CR LF, from a buffer wiped after (text may
// be a secret in base64): 0, or -1 as SockWrite.
int SendSecretLine(int s, const char *prefix, const char *text);

// The access token refused by the server's reply: STEP_TOKEN, the reply
// kept masked as the server's line, the detail in words: "the server
// refused the token (STATUS)" with the status of its error challenge.
void TokenRefused(const char *reply, const char *status);
