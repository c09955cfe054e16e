// One POP3 check (RFC 1939): greeting, USER, PASS, STAT, the new-mail
// decision, QUIT. It never lists, retrieves or deletes messages.
#pragma once

#include <cstddef>

// RFC 1939: a response is at most 512 bytes with its CR LF, so every one
// fits a line whole (a cut one would be read as the next reply).
constexpr int LINE_SIZE = 513;
constexpr int STATUS_SIZE = 30;  // a status line keeps at most 29 characters
constexpr int MAX_TRIES = 3;     // a failed read or send is tried this often in all

extern char oldMailMsg[STATUS_SIZE];

// The step a check was refused at.
enum CheckStep {
    STEP_NONE,      // the check ran through STAT
    STEP_GREETING,  // "Error on Connect:"
    STEP_TLS,       // "Error on Connect:", before any user name was sent
    STEP_USER,      // "User Unknown MSG:"
    STEP_PASS,      // "Password Wrong MSG:"
    STEP_STAT,      // "Error on STAT:"
    STEP_SERVER,    // "Error on Connect:", the server text names nothing to connect to
    STEP_CAPABILITY,  // IMAP: "Error on Connect:", CAPABILITY refused
    STEP_LOGIN,     // IMAP: "Error on LOGIN:", LOGIN answered with BAD or BYE, or no way to log in
    STEP_STATUS,    // IMAP: "Error on STATUS:"
};

// What one check found. Filled by CheckMailbox, acted on by ReportCheck.
struct CheckResult {
    CheckStep refused;       // STEP_NONE when the check ran through STAT
    int noAnswer;            // refused because the server did not answer in time or went away
    char detail[LINE_SIZE];  // the refused step's reply, or the reason in parentheses
    int mail;                // STAT counted one message or more
    int isNew;               // the status differs from oldMailMsg as it was
    long count;              // STAT's message count; -1 when the reply gave none
    long octets;             // STAT's size in octets; -1 when the reply gave none
    char reply[LINE_SIZE];   // the whole STAT reply
    char status[STATUS_SIZE];  // its first 29 characters (IMAP: "3 unseen of 120")
    int busy;                // the server said the mailbox is busy for now (IMAP [INUSE], [UNAVAILABLE])
    int imap;                // an IMAP check: the three below are filled
    long unseen;             // messages without \Seen; -1 when not known
    long uidnext;            // RFC 9051 UIDNEXT; -1 when not known
    long uidvalidity;        // RFC 9051 UIDVALIDITY; -1 when not known
};

extern CheckResult lastCheck;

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

// Tells the user what lastCheck found: the error box of a refused step
// (with ReportErrors), or the mail notification.
void ReportCheck();

// One whole check: CheckMailbox, then ReportCheck.
void RunCheck(int hSock);

// Copies text into out (size bytes), with "***" wherever the password's
// bytes stand: a server that echoes a command must not put it in a box.
void Masked(char *out, size_t size, const char *text);

// The title of a refused step's error box.
const char *StepTitle(CheckStep step);
