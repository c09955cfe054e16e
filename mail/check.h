// One POP3 check (RFC 1939): greeting, USER, PASS, STAT, the new-mail
// decision, QUIT. It never lists, retrieves or deletes messages. Nothing
// here shows or prints anything: the result is in lastCheck, and control/
// tells the user (control/report.h, control/checkonce.h).
#pragma once

#include <cstddef>

#include "mail/socket.h"

// RFC 1939: a response is at most 512 bytes with its CR LF, so every one
// fits a line whole (a cut one would be read as the next reply).
constexpr int LINE_SIZE = 513;
constexpr int STATUS_SIZE = 30;  // a status line keeps at most 29 characters

// The first 29 characters of the STAT reply of the last check that found
// mail; the next check's mail is new when its status differs.
extern char oldMailMsg[STATUS_SIZE];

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

// Room for every failed receive of one check: each of the five replies
// (greeting, STLS, USER, PASS, STAT) is read at most three times.
constexpr int MAX_RECV_FAILURES = 15;

// What one check found. Filled by CheckMailbox, acted on by control/.
struct CheckResult {
    CheckStep refused;       // STEP_NONE when the check ran through STAT
    int noAnswer;            // refused because the server did not answer in time or went away
    char detail[LINE_SIZE];  // the refused step's reply, or the reason in parentheses
    char serverLine[LINE_SIZE];  // the refusing line as the server sent it (masked); "" for a reason of velk's
    Temporary temporary;         // the refusal is for now, by the server's response code
    TlsHint tlsHint;             // a plain USER or PASS refusal where TLS would have been had
    int mail;                // STAT counted one message or more
    int isNew;               // the status differs from oldMailMsg as it was
    long count;              // STAT's message count; -1 when the reply gave none
    long octets;             // STAT's size in octets; -1 when the reply gave none
    char reply[LINE_SIZE];   // the whole STAT reply
    char status[STATUS_SIZE];  // its first 29 characters (IMAP: "3 unseen of 120")
    int recvFailures;          // how many receives failed, in the order they did
    char recvWhy[MAX_RECV_FAILURES][SOCK_WHY_SIZE];  // each one's reason (SockWhy)
    int imap;                // an IMAP check: the three below are filled
    long unseen;             // messages without \Seen; -1 when not known
    long uidnext;            // RFC 9051 UIDNEXT; -1 when not known
    long uidvalidity;        // RFC 9051 UIDVALIDITY; -1 when not known
};

extern CheckResult lastCheck;  // what the last check found

// Runs the conversation on a connected descriptor (for a pop3s:// or
// pop3:// server TLS first, refused as STEP_TLS when it cannot be had), says
// QUIT after a complete one, closes the descriptor (SockClose) and fills
// lastCheck (oldMailMsg too). Shows nothing: the session is over before
// anybody is told.
void CheckMailbox(int hSock);

// After Socket failed: when it refused the server text itself (nothing was
// tried, nothing sent), fills lastCheck as a check refused at STEP_SERVER and
// returns 1; otherwise 0 (a failed connection).
int ServerRefused();

// Copies text into out (size bytes), with "***" wherever the password's
// bytes stand: a server that echoes a command must not put it in a box.
void Masked(char *out, size_t size, const char *text);

// The upgrade to TLS (STLS, STARTTLS) refused by the server's reply: the
// reply, masked, kept as the server's line, and the reason for the step in
// detail: "(COMMAND refused: REPLY)".
void UpgradeRefused(char *detail, size_t size, const char *command, const char *reply);
