#include "mail/imap.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "config/conf.h"
#include "config/settings.h"
#include "mail/check.h"
#include "mail/imapfolders.h"
#include "mail/imapparse.h"
#include "mail/imappreview.h"
#include "mail/preview.h"
#include "mail/sasl.h"
#include "mail/server.h"
#include "mail/socket.h"
#include "platform/clock.h"

// UIDVALIDITY and UIDNEXT of the last complete check live for the whole
// process (--check keeps them: the table's state), each folder's in
// mail/imapfolders.cpp.

// What one connection has said. Reset for each connection ImapCheck gets.
static struct Session {
    int tag;             // the last tag's number: a1, a2, ...
    unsigned caps;       // ImapCapabilities of the last list seen
    int capsSeen;        // a list was seen since the connection (or TLS) began
    int preauth;         // the greeting said PREAUTH
    // STATUS of the folder examined (lastFolders.selected; INBOX by default).
    long messages, unseen, uidnext, uidvalidity;
    // The examined folder: what EXAMINE and later untagged responses said.
    long exists, examUidNext, examUidValidity, highestUid;
    long searchCount;    // the last SEARCH's numbers, or ESEARCH's COUNT
    int changed;         // EXISTS, EXPUNGE, FETCH or a new UIDVALIDITY came
    int event;           // ... of the server's own (not a FETCH velk asked for) since the last count
    int idle;            // the server was told IDLE and said "+"
    char idleTag[16];
    long grew;           // how much EXISTS grew since the last count: at most so many arrived
    int examined;        // the check's preview examined the first folder
    int previewing;      // the preview is asked: what fails leaves the count as it is
    int broken;          // ... and failed: the connection is fit for nothing more
} ses;

// In the IDLE phase a failure closes the connection and leaves lastCheck
// as the last complete count: the loop connects again.
static int idlePhase;

// Whether a failure leaves lastCheck as it is.
static int Unreported()
{
    return idlePhase || ses.previewing;
}

// A check waits as POP3's does; a connection kept for IDLE that does not
// answer within one wait (DONE, a command) is given up and made again.
static int Waits()
{
    return idlePhase ? 1 : MAX_TRIES;
}

// A read that failed for want of an answer, for the watcher's log line.
static void NoteRecvFailure()
{
    if (!Unreported() && lastCheck.recvFailures < MAX_RECV_FAILURES)
        std::snprintf(lastCheck.recvWhy[lastCheck.recvFailures++], SOCK_WHY_SIZE, "%s", SockWhy());
}

// Refused and RefusedReply (check.h), but in the IDLE phase lastCheck stays
// the last complete count. The reply is shown without its tag.
static void StepRefused(CheckStep step, const char *reason, int noAnswer)
{
    if (!Unreported())
        Refused(step, reason, noAnswer);
}

static void StepRefusedReply(CheckStep step, const char *reply)
{
    if (!Unreported())
        RefusedReply(step, reply);
}

static const char *NextTag()
{
    static char tag[16];
    std::snprintf(tag, sizeof tag, "a%d", ++ses.tag);
    return tag;
}

// Sends "tag text CRLF". The tag is returned (valid until the next one).
static const char *Command(int s, const char *format, ...) __attribute__((format(printf, 2, 3)));
static const char *Command(int s, const char *format, ...)
{
    const char *tag = NextTag();
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return SockPrintf(s, "%s %s\r\n", tag, text) < 0 ? nullptr : tag;
}

// Takes what an untagged response (p past "* ") says about the mailbox.
static void Untagged(const char *p, const ImapResponse &r)
{
    long n;
    if (ImapIsWord(p, "CAPABILITY")) {
        ses.caps = ImapCapabilities(p + 10);
        ses.capsSeen = 1;
    } else if (ImapIsWord(p, "OK") || ImapIsWord(p, "PREAUTH")) {
        if (const char *c = std::strchr(p, '['); c && strncasecmp(c + 1, "CAPABILITY ", 11) == 0) {
            ses.caps = ImapCapabilities(c + 12);
            ses.capsSeen = 1;
        } else if (ImapCodeNumber(p, "UIDVALIDITY", &n) && ImapNzNumber(n)) {
            if (ses.examUidValidity >= 0 && n != ses.examUidValidity) {
                ses.changed = ses.event = 1;
                ses.highestUid = 0;  // the UIDs of another validity count no more
            }
            ses.examUidValidity = n;
        } else if (ImapCodeNumber(p, "UIDNEXT", &n) && ImapNzNumber(n)) {
            ses.examUidNext = n;
        }
    } else if (ImapIsWord(p, "STATUS")) {
        // A folder's count; a mailbox not watched (a server may send it
        // unasked) is left alone. While idling it is NOTIFY's word.
        if (FolderTakeStatus(p) > 0 && idlePhase)
            ses.event = 1;
    } else if (r.searchCount >= 0) {
        ses.searchCount = r.searchCount;
    } else if (ImapIsWord(p, "ESEARCH")) {
        // RFC 4731: "* ESEARCH (TAG "a5") COUNT 3"
        for (const char *c = p; (c = strcasestr(c, " COUNT ")) != nullptr; c += 7)
            if (DecimalNumber(c + 7, &n) && ImapNumber(n))
                ses.searchCount = n;
    } else if (const char *end = DecimalNumber(p, &n); end && *end == ' ' && ImapNumber(n)) {
        const char *what = end + 1;
        if (ImapIsWord(what, "EXISTS")) {
            ses.event |= ses.exists >= 0;  // the first is EXAMINE's own count
            if (ses.exists >= 0 && n > ses.exists)
                ses.grew += n - ses.exists;
            ses.exists = n;
            ses.changed = 1;
        } else if (ImapIsWord(what, "EXPUNGE")) {
            if (ses.exists > 0)
                ses.exists--;
            ses.changed = ses.event = 1;
        } else if (ImapIsWord(what, "FETCH")) {
            ses.changed = 1;
            // RFC 9051 7.5.2: a change of flags comes with FLAGS; the
            // answer to velk's own FETCH * (UID) without.
            if (strcasestr(what, "FLAGS"))
                ses.event = 1;
            if (const char *u = strcasestr(what, "UID "); u && (u[-1] == '(' || u[-1] == ' ')) {
                long uid;
                // RFC 9051: a UID is an nz-number; anything larger is ignored.
                if (DecimalNumber(u + 4, &uid) && uid > ses.highestUid && ImapNzNumber(uid))
                    ses.highestUid = uid;
            }
            PreviewFetched(n, what);
        }
    }
}

// How a failed ImapRead refuses its step (NoAnswer); 0 for a response
// velk refused to read.
static int NoAnswerOf(int got)
{
    return got == IMAP_CLOSED ? NO_ANSWER_CLOSED : got == IMAP_REFUSED ? ANSWERED : NO_ANSWER_SILENT;
}

// Reads responses until the one tagged tag (0, r holding it) or, with
// continuation, a "+" (1). Untagged ones are taken as they come; "* BYE",
// a wrong tag or anything else refuses the step. Returns -1 then. Like
// every helper here it leaves the connection open: the entry points close.
static int Await(int s, const char *tag, CheckStep step, ImapResponse *r, int continuation = 0)
{
    char why[160];
    for (;;) {
        int got = ImapRead(s, r, why, sizeof why, Waits());
        if (got != 0 && got != IMAP_REFUSED)
            NoteRecvFailure();
        if (got < 0) {
            StepRefused(step, why, NoAnswerOf(got));
            return -1;
        }
        if (const char *p = ImapAfterTag(r->text, "*")) {
            if (ImapIsWord(p, "BYE")) {
                StepRefusedReply(step, r->text);
                return -1;
            }
            Untagged(p, *r);
            continue;
        }
        if (continuation && r->text[0] == '+')
            return 1;
        if (ImapAfterTag(r->text, tag))
            return 0;
        char shown[LINE_SIZE], detail[LINE_SIZE];
        Masked(shown, sizeof shown, r->text);
        std::snprintf(detail, sizeof detail, "(a response velk did not ask for: %.400s)", shown);
        StepRefused(step, detail, 0);
        return -1;
    }
}

// The condition of a tagged response: 1 for OK. For NO or BAD the step is
// refused with the response (a busy mailbox said so): 0.
static int TaggedOk(const ImapResponse &r, const char *tag, CheckStep step)
{
    const char *p = ImapAfterTag(r.text, tag);
    if (ImapIsWord(p, "OK"))
        return 1;
    StepRefusedReply(step, p);
    // RFC 5530: refused for now, not for good (no wrong password).
    if (!Unreported() && ImapHasCode(p, "INUSE"))
        lastCheck.temporary = TEMP_IN_USE;
    else if (!Unreported() && ImapHasCode(p, "UNAVAILABLE"))
        lastCheck.temporary = TEMP_SERVER;
    return 0;
}

// Sends command and reads up to its tagged response, into r with its tag.
// Returns 0, or -1 with the step refused.
static int Exchange(int s, CheckStep step, const char *command, ImapResponse *r, char (&tag)[16])
{
    const char *sent = Command(s, "%s", command);
    if (!sent) {
        StepRefused(step, "(no answer from the server)", 1);
        return -1;
    }
    std::snprintf(tag, sizeof tag, "%s", sent);
    return Await(s, tag, step, r);
}

// A command answered OK, or the step refused (-1).
static int Ask(int s, CheckStep step, const char *command)
{
    ImapResponse r;
    char tag[16];
    if (Exchange(s, step, command, &r, tag) < 0)
        return -1;
    return TaggedOk(r, tag, step) ? 0 : -1;
}

static int Capability(int s)
{
    ses.capsSeen = 0;
    if (Ask(s, STEP_CAPABILITY, "CAPABILITY") < 0)
        return -1;
    return 0;
}

// A command with strings (LOGIN's user name and password): each goes as a
// quoted string when its bytes allow, otherwise as a literal, waiting for
// the server's "+" unless LITERAL+ (or LITERAL- for up to 4096 bytes, RFC
// 7888) lets it follow at once. Every buffer that held a string is wiped.
// Returns 0 with r holding the tagged response, or -1 (refused).
static int SendStrings(int s, const char *verb, const char *const *args, int n, ImapResponse *r, char *tag,
                       size_t tagSize)
{
    std::snprintf(tag, tagSize, "%s", NextTag());
    char out[4 * TEXT_SIZE + 64];
    int len = std::snprintf(out, sizeof out, "%s %s", tag, verb);
    int result = 0;
    for (int i = 0; i < n && result == 0; i++) {
        size_t size = std::strlen(args[i]);
        if (ImapQuotable(args[i])) {
            out[len++] = ' ';
            ImapQuote(out + len, sizeof out - static_cast<size_t>(len), args[i]);
            len += static_cast<int>(std::strlen(out + len));
            continue;
        }
        int plus = (ses.caps & CAP_LITERAL_PLUS) || ((ses.caps & CAP_LITERAL_MINUS) && size <= 4096);
        len += std::snprintf(out + len, sizeof out - static_cast<size_t>(len), " {%zu%s}\r\n", size, plus ? "+" : "");
        if (SockWrite(s, out, len) < 0) {
            StepRefused(STEP_LOGIN_FAULT, "(no answer from the server)", 1);
            result = -1;
            break;
        }
        if (!plus) {
            int got = Await(s, tag, STEP_LOGIN_FAULT, r, 1);
            if (got < 0) {
                result = -1;
                break;
            }
            if (got == 0) {
                // Answered before the string was sent: Login judges it.
                explicit_bzero(out, sizeof out);
                return 0;
            }
        }
        std::memcpy(out, args[i], size);
        len = static_cast<int>(size);
    }
    if (result == 0) {
        out[len++] = '\r';
        out[len++] = '\n';
        if (SockWrite(s, out, len) < 0) {
            StepRefused(STEP_LOGIN_FAULT, "(no answer from the server)", 1);
            result = -1;
        }
    }
    explicit_bzero(out, sizeof out);
    if (result < 0)
        return -1;
    return Await(s, tag, STEP_LOGIN_FAULT, r);
}

// RFC 4616: AUTHENTICATE PLAIN with "\0user\0password"; the initial
// response on the command line where SASL-IR (RFC 4959) allows it.
static int AuthenticatePlain(int s, ImapResponse *r, char *tag, size_t tagSize)
{
    char encoded[PLAIN_SIZE];
    PlainResponse(encoded);
    std::snprintf(tag, tagSize, "%s", NextTag());
    char line[sizeof encoded + 64];
    int ir = (ses.caps & CAP_SASL_IR) != 0;
    int len = std::snprintf(line, sizeof line, "%s AUTHENTICATE PLAIN%s%s\r\n", tag, ir ? " " : "", ir ? encoded : "");
    int sent = SockWrite(s, line, len);
    int result = 0;
    if (sent == 0 && !ir) {
        int got = Await(s, tag, STEP_LOGIN_FAULT, r, 1);
        if (got < 0)
            result = -1;
        else if (got == 0)
            result = 1;  // refused at once
        else {
            len = std::snprintf(line, sizeof line, "%s\r\n", encoded);
            sent = SockWrite(s, line, len);
        }
    }
    explicit_bzero(encoded, sizeof encoded);
    explicit_bzero(line, sizeof line);
    if (result < 0)
        return -1;
    if (sent < 0) {
        StepRefused(STEP_LOGIN_FAULT, "(no answer from the server)", 1);
        return -1;
    }
    return result == 1 ? 0 : Await(s, tag, STEP_LOGIN_FAULT, r);
}

// The capability that offers each mechanism of mail/sasl.h.
static unsigned OfferedBy(SaslMechanism m)
{
    switch (m) {
    case SASL_PLAIN:
        return CAP_AUTH_PLAIN;
    case SASL_SCRAM_SHA_256:
        return CAP_AUTH_SCRAM_SHA_256;
    case SASL_XOAUTH2:
        return CAP_AUTH_XOAUTH2;
    case SASL_OAUTHBEARER:
        return CAP_AUTH_OAUTHBEARER;
    default:
        return 0;
    }
}

// AUTHENTICATE with the auth key's mechanism (RFC 9051 6.2.2): the
// initial response on the command line where SASL-IR (RFC 4959) allows it,
// else after the server's empty "+"; each challenge answered, a bad one
// cancelled ("*"). Returns 0 with r holding the tagged OK, or -1 with the
// step refused: NO as a refused password (or token), BAD as a fault.
static int Authenticate(int s, ImapResponse *r, char *tag, size_t tagSize)
{
    const SaslMech *mech = SaslMechOf(SaslAsked());
    if (!(ses.caps & OfferedBy(mech->id))) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "(the server offers no AUTHENTICATE %s)", mech->name);
        StepRefused(STEP_SASL, detail, 0);
        return -1;
    }
    Server server;
    char why[LINE_SIZE];
    if (ParseServer(POPServer, POPPort, &server, why, sizeof why) < 0)
        std::snprintf(server.host, sizeof server.host, "%s", POPServer), server.port = POPPort;
    static SaslState st;
    static char response[SASL_SIZE];
    if (SaslBegin(&st, mech->id, server.host, server.port, response, sizeof response, why, sizeof why) < 0) {
        StepRefused(mech->token ? STEP_TOKEN_COMMAND : STEP_SASL, why, 0);
        SaslWipe(&st);
        return -1;
    }
    std::snprintf(tag, tagSize, "%s", NextTag());
    char command[96];
    int ir = (ses.caps & CAP_SASL_IR) != 0;
    std::snprintf(command, sizeof command, "%s AUTHENTICATE %s%s", tag, mech->name, ir ? " " : "");
    int sent = SendSecretLine(s, command, ir ? response : "");
    int result = -1, got = -1;
    for (int round = 0; sent == 0 && round < 8; round++) {
        got = Await(s, tag, STEP_LOGIN_FAULT, r, 1);
        if (got <= 0)
            break;
        // "+ " and the challenge in base64; "+" alone is an empty one.
        const char *challenge = r->text[1] == ' ' ? r->text + 2 : r->text + 1;
        if (!ir) {
            ir = 1;
            sent = SendSecretLine(s, "", response);
        } else if (int step = SaslStep(&st, challenge, response, sizeof response, why, sizeof why); step < 0) {
            SockPrintf(s, "*\r\n");  // the server's BAD is not waited for
            StepRefused(step == -2 ? STEP_LOGIN : STEP_SASL, why, 0);
            got = -2;
            break;
        } else {
            sent = SendSecretLine(s, "", response);
        }
        explicit_bzero(response, strnlen(response, sizeof response));
        got = -3;
    }
    explicit_bzero(response, strnlen(response, sizeof response));
    if (sent < 0)
        StepRefused(STEP_LOGIN_FAULT, "(no answer from the server)", 1);
    else if (got == -3)
        StepRefused(STEP_SASL, "(the server sent challenge after challenge)", 0);
    else if (got == 0) {
        const char *p = ImapAfterTag(r->text, tag);
        if (ImapIsWord(p, "OK")) {
            if (SaslSucceeded(&st, why, sizeof why) < 0)
                StepRefused(STEP_SASL, why, 0);
            else
                result = 0;
        } else if (ImapIsWord(p, "NO") && mech->token) {
            if (!idlePhase)
                TokenRefused(p, st.status);
        } else {
            TaggedOk(*r, tag, ImapIsWord(p, "NO") ? STEP_LOGIN : STEP_LOGIN_FAULT);
        }
    }
    SaslWipe(&st);
    return result;
}

// Logs in. RFC 9051 6.2.3: the capabilities may change with it, so the
// list seen before counts no more; the OK (or an untagged response before
// it) may bring the new one.
static int Login(int s)
{
    ImapResponse r;
    char tag[16];
    int got;
    ses.capsSeen = 0;
    if (SaslAsked()) {
        if (Authenticate(s, &r, tag, sizeof tag) < 0)
            return -1;
        const char *p = ImapAfterTag(r.text, tag);
        if (const char *c = std::strchr(p, '['); c && strncasecmp(c + 1, "CAPABILITY ", 11) == 0) {
            ses.caps = ImapCapabilities(c + 12);
            ses.capsSeen = 1;
        }
        return 0;
    }
    if (ses.caps & CAP_LOGINDISABLED) {
        if (!(ses.caps & CAP_AUTH_PLAIN)) {
            StepRefused(STEP_LOGIN_FAULT, "(the server takes neither LOGIN nor AUTHENTICATE PLAIN)", 0);
            return -1;
        }
        got = AuthenticatePlain(s, &r, tag, sizeof tag);
    } else {
        const char *args[] = {POPUser, SaslPassword()};
        got = SendStrings(s, "LOGIN", args, 2, &r, tag, sizeof tag);
    }
    if (got < 0)
        return -1;
    const char *p = ImapAfterTag(r.text, tag);
    if (ImapIsWord(p, "NO"))
        return TaggedOk(r, tag, STEP_LOGIN) ? 0 : -1;
    if (!TaggedOk(r, tag, STEP_LOGIN_FAULT))
        return -1;
    // RFC 9051 7.1: the OK may carry the capabilities of the logged-in state.
    if (const char *c = std::strchr(p, '['); c && strncasecmp(c + 1, "CAPABILITY ", 11) == 0) {
        ses.caps = ImapCapabilities(c + 12);
        ses.capsSeen = 1;
    }
    return 0;
}

// The rule: mail waits when unseen messages remain; it is new when UIDNEXT
// grew or UIDVALIDITY changed since the last complete check. Returns 1 when
// they did (a message arrived), 0 otherwise.
// The numbers are the examined folder's; the other folders' are their
// STATUS's (mail/imapfolders.h judges them all).
static int Judge(long messages, long unseen, long uidnext, long uidvalidity)
{
    Folder &f = lastFolders.f[lastFolders.selected];
    f.messages = messages;
    f.unseen = unseen;
    f.uidnext = uidnext;
    f.uidvalidity = uidvalidity;
    return JudgeFolders();
}

static void Reset()
{
    ResetCheck();
    std::memset(&ses, 0, sizeof ses);
    ses.messages = ses.unseen = ses.uidnext = ses.uidvalidity = -1;
    ses.exists = ses.examUidNext = ses.examUidValidity = ses.searchCount = -1;
    idlePhase = 0;
}

// RFC 9051 6.2.1: what the server said before TLS is forgotten.
static int ImapStartTls(int s)
{
    if (StartTls(s) < 0)
        return -1;
    ses.caps = 0;
    ses.capsSeen = 0;
    return 0;
}

// imap://: STARTTLS before anything of the user's is sent.
static int Starttls(int s)
{
    if (ses.preauth) {
        // Logged in without TLS: STARTTLS is not allowed now (RFC 9051
        // 6.2.1), and a man in the middle skips it so (CVE-2020-14093).
        StepRefused(STEP_TLS, "(PREAUTH greeting on imap://: logged in before STARTTLS, refused)", 0);
        return -1;
    }
    if (!ses.capsSeen && Capability(s) < 0)
        return -1;
    if (!(ses.caps & CAP_STARTTLS)) {
        StepRefused(STEP_TLS, "(the server offers no STARTTLS)", 0);
        return -1;
    }
    ImapResponse r;
    char tag[16];
    if (Exchange(s, STEP_TLS, "STARTTLS", &r, tag) < 0)
        return -1;
    const char *p = ImapAfterTag(r.text, tag);
    if (!ImapIsWord(p, "OK")) {
        UpgradeRefused("STARTTLS", p);
        return -1;
    }
    // Whatever came behind the OK in plain text is dropped by SockStartTls.
    return ImapStartTls(s);
}

// STATUS of each folder (RFC 9051 6.3.11). One the server refuses (NO or
// BAD: RFC 5530's [NONEXISTENT], no right to it) is not watched and says
// why; the step is refused only when no folder is left, by the last one's
// answer, as a check of INBOX alone always was. The first folder counted is
// the one examined for IDLE.
static int StatusAll(int s)
{
    FolderList &l = lastFolders;
    int watched = 0;
    for (int i = 0; i < l.n; i++) {
        Folder &f = l.f[i];
        int lastChance = !watched && i == l.n - 1;
        if (!f.wire[0]) {
            FolderRefused(i, "(a name velk cannot send)");
            continue;
        }
        char command[FOLDER_WIRE_SIZE + 64], tag[16];
        std::snprintf(command, sizeof command, "STATUS %s (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)", f.wire);
        f.messages = f.unseen = f.uidnext = f.uidvalidity = -1;
        ImapResponse r;
        if (Exchange(s, STEP_STATUS, command, &r, tag) < 0)
            return -1;
        f.stale = f.moved = 0;
        const char *p = ImapAfterTag(r.text, tag);
        if (!ImapIsWord(p, "OK")) {
            if (lastChance) {
                TaggedOk(r, tag, STEP_STATUS);
                return -1;
            }
            FolderRefused(i, p);
            continue;
        }
        // A number out of its range is not known: without all four, whether
        // mail waits or is new cannot be told, and a wrong guess would hide it.
        if (f.messages < 0 || f.unseen < 0 || f.uidnext < 0 || f.uidvalidity < 0) {
            char detail[FOLDER_NAME_SIZE + 96];
            std::snprintf(detail, sizeof detail,
                          "(no STATUS %s with MESSAGES, UNSEEN, UIDNEXT and UIDVALIDITY in range)", f.name);
            if (lastChance) {
                StepRefused(STEP_STATUS, detail, 0);
                return -1;
            }
            FolderRefused(i, detail);
            continue;
        }
        if (!watched++)
            l.selected = i;
    }
    return 0;
}

// With the preview on and new mail: EXAMINE of the first folder and the preview's FETCH
// sent together (imappreview.cpp takes the answers). The count stands
// whatever they say; a failure leaves the connection fit for nothing more.
static void PreviewExamine(int s, long since)
{
    if (!lastCheck.isNew) {
        PreviewJudged(0, lastCheck.mail, since, ses.uidnext, ses.messages);
        return;
    }
    ses.previewing = 1;
    char examine[16], fetchTag[16];
    std::snprintf(examine, sizeof examine, "%s", NextTag());
    std::snprintf(fetchTag, sizeof fetchTag, "%s", NextTag());
    const char *fetch = PreviewCountFetch(ses.messages, since > 0 ? ses.uidnext - since : PREVIEW_MAX);
    ImapResponse r;
    int ok = SockPrintf(s, "%s EXAMINE %s\r\n%s %s\r\n", examine, lastFolders.f[lastFolders.selected].wire, fetchTag,
                        fetch) == 0 &&
             Await(s, examine, STEP_STATUS, &r) == 0 && TaggedOk(r, examine, STEP_STATUS);
    ses.examined = ok;
    ok = ok && Await(s, fetchTag, STEP_STATUS, &r) == 0;
    if (!ok || !TaggedOk(r, fetchTag, STEP_STATUS))
        PreviewForget();
    PreviewJudged(1, 1, since, ses.uidnext, ses.messages);
    ses.broken = !ok;
    ses.previewing = 0;
    ses.changed = 0;  // what the FETCH answered is in the count
}

// The check up to STATUS judged: 0, or -1 with the step refused. The
// connection stays open. With keep (the watcher would idle) the
// capabilities of the logged-in state are asked when the login brought
// none: a server may name IDLE only then. A check that only counts needs
// none of them, and is not made slower by asking.
static int Converse(int s, int keep)
{
    if (LineBreakRefused(STEP_USER, POPUser) || LineBreakRefused(STEP_PASS, SaslPassword()))
        return -1;
    char folders[LINE_SIZE];
    if (SetFolders(POPServer, ConfFolders, folders, sizeof folders) < 0) {
        StepRefused(STEP_STATUS, folders, 0);
        return -1;
    }
    ServerScheme scheme = SockScheme(s);
    if (scheme == SCHEME_TLS && ImapStartTls(s) < 0)
        return -1;
    ImapResponse r;
    char why[160];
    int got = ImapRead(s, &r, why, sizeof why, Waits());
    if (got != 0 && got != IMAP_REFUSED)
        NoteRecvFailure();
    if (got < 0) {
        if (got == IMAP_CLOSED && !r.text[0])  // a server at its limit
            std::snprintf(why, sizeof why, "(connection closed by the server before its greeting)");
        StepRefused(STEP_GREETING, why, NoAnswerOf(got));
        return -1;
    }
    const char *p = ImapAfterTag(r.text, "*");
    if (!p || !(ImapIsWord(p, "OK") || ImapIsWord(p, "PREAUTH"))) {
        StepRefusedReply(STEP_GREETING, r.text);
        return -1;
    }
    ses.preauth = ImapIsWord(p, "PREAUTH");
    Untagged(p, r);
    if (scheme == SCHEME_STLS && Starttls(s) < 0)
        return -1;
    if (!ses.capsSeen && Capability(s) < 0)
        return -1;
    if (!ses.preauth && Login(s) < 0)
        return -1;
    // A name beyond ASCII goes as UTF-8 where the server takes it so (RFC
    // 6855), else in modified UTF-7: the capabilities say which.
    int utf8 = FoldersNeedUtf8();
    if ((keep || utf8) && !ses.capsSeen && Capability(s) < 0)
        return -1;
    utf8 = utf8 && (ses.caps & CAP_UTF8_ACCEPT);
    if (utf8) {
        ImapResponse e;
        char tag[16];
        if (Exchange(s, STEP_STATUS, "ENABLE UTF8=ACCEPT", &e, tag) < 0)
            return -1;
        utf8 = ImapIsWord(ImapAfterTag(e.text, tag), "OK");
    }
    FoldersWire(utf8);
    if (StatusAll(s) < 0)
        return -1;
    const Folder &f = lastFolders.f[lastFolders.selected];
    ses.messages = f.messages;
    ses.unseen = f.unseen;
    ses.uidnext = f.uidnext;
    ses.uidvalidity = f.uidvalidity;
    long oldUidValidity, oldUidNext;
    FolderSeen(f.name, &oldUidValidity, &oldUidNext);
    long since = ses.uidvalidity == oldUidValidity ? oldUidNext : 0;
    Judge(ses.messages, ses.unseen, ses.uidnext, ses.uidvalidity);
    if (PreviewWanted())
        PreviewExamine(s, since);
    return 0;
}

// The table's check: with keep and a server that announces IDLE, the
// connection is left open after STATUS (1); otherwise LOGOUT after a
// complete check, and closed (0).
static int ImapCheck(int s, int keep)
{
    Reset();
    if (Converse(s, keep) < 0 || ses.broken) {
        SockClose(s);
        return 0;
    }
    if (keep && (ses.caps & CAP_IDLE))
        return 1;
    Command(s, "LOGOUT");
    SockClose(s);
    return 0;
}

// The IDLE phase after the check never waits for the server: each entry
// point takes what has come, answers it, and returns to the wait, which
// serves the bus meanwhile. One command is outstanding at a time (DONE,
// then the count, then IDLE, each once the one before is answered: Cyrus
// answers commands sent together later than ones sent in turn).
enum IdleStep {
    IDLE_OFF,
    IDLE_PLUS,    // IDLE sent, its "+" awaited
    IDLE_ON,      // idling
    IDLE_DONE,    // DONE sent, IDLE's tagged answer awaited
    IDLE_STATUS,  // the count's STATUS of another folder sent
    IDLE_SEARCH,  // the count's SEARCH sent
    IDLE_FETCH,   // the count's FETCH * (UID) sent
};

// A server that answers nothing it was asked (DONE, the count, IDLE), or
// leaves a response unended, for as long as a check waits for any answer
// makes no progress: the connection is given up and made again.
constexpr long STALL_MS = 30 * 1000;
// At most one count in this time: a server that says EXISTS (or anything
// that changes the mailbox) without end, or before every "+", is counted
// at this rate, not once a response. Mail that comes right after a count
// is told this much later at most.
constexpr long RECOUNT_MS = 5 * 1000;
// At most this many responses (and wakes) a second: a flood is read at this
// pace, the rest waiting in the network's buffers, and costs little CPU.
constexpr int RESPONSES_PER_SECOND = 1000;

static struct Idler {
    IdleStep step;
    char tag[16];     // the outstanding command's (IDLE's until DONE is answered)
    long askedAt;     // when it was sent (NowMs)
    int counting;     // DONE is followed by the count
    int wanted;       // a count was asked for ("Check now")
    int renew;        // IDLE is to be begun anew (the renewal's time came)
    int folder;       // the folder of the STATUS outstanding
    long countedAt;   // when the last count began
    int told;         // a count ended in this call: lastCheck holds it
    long windowAt;    // the second the responses are counted in, and how many came
    int used;
} idl;

// The response being read, kept between wakes: a server may send it a
// byte at a time.
static struct Partial {
    ImapResponse r;
    int n;             // bytes of r.text before the line being read
    int have;          // bytes of that line so far
    int literal;       // a literal's size while its bytes come
    int literalHave;
    int header;        // a FETCH's header block is coming (imapHeader)
    int search;        // a "* SEARCH" too long to keep: its numbers are counted as they come
    int inWord;
    long searchBytes;
    long since;        // when the response began (NowMs); 0: none has
} part;

static void PartReset()
{
    part.n = part.have = part.literal = part.literalHave = part.search = part.inWord = part.header = 0;
    part.searchBytes = 0;
}

// The response, read as ImapRead reads one (literals, a long SEARCH
// counted), from what has come: 1 with it whole in part.r, 0 when it is not
// yet (what came is kept), -1 when the connection ended or the response is
// one velk does not read.
static int ReadPiece(int s)
{
    ImapResponse &r = part.r;
    if (part.n == 0 && part.have == 0 && !part.search)
        ImapHeaderReset();  // a new response
    for (;;) {
        if (part.header) {
            int got = ImapHeaderBytes(s, 1);
            if (got != LINE_WHOLE)
                return got == LINE_AGAIN ? 0 : -1;
            part.header = 0;
            continue;
        }
        if (part.literal > 0) {
            int got = SockGetBytesNow(s, r.text + part.n, part.literal, &part.literalHave);
            if (got != LINE_WHOLE)
                return got == LINE_AGAIN ? 0 : -1;
            for (int i = 0; i < part.literal; i++)
                if (r.text[part.n + i] == '\0')
                    r.text[part.n + i] = ' ';
            part.n += part.literal;
            r.text[part.n] = '\0';
            part.literal = part.literalHave = 0;
            continue;
        }
        if (part.search) {
            char piece[SOCK_BUFSIZE];
            int have = 0;
            int got = SockGetLineNow(s, piece, sizeof piece, &have);
            if (got == LINE_CLOSED || got == LINE_FAILED)
                return -1;
            size_t len = got == LINE_AGAIN ? static_cast<size_t>(have) : std::strlen(piece);
            part.searchBytes += static_cast<long>(len);
            if (part.searchBytes > IMAP_SEARCH_MAX)
                return -1;
            r.searchCount += ImapWords(piece, len, &part.inWord);
            if (got == LINE_AGAIN)
                return 0;
            if (got == LINE_CUT)
                continue;
            std::snprintf(r.text, sizeof r.text, "* SEARCH");
            PartReset();
            return 1;
        }
        int got = SockGetLineNow(s, r.text + part.n, IMAP_RESPONSE_MAX + 1 - part.n, &part.have);
        if (got == LINE_AGAIN)
            return 0;
        if (got < 0)
            return -1;
        if (got == LINE_CUT) {
            if (part.n != 0 || strncasecmp(r.text, "* SEARCH", 8) != 0)
                return -1;  // longer than velk reads
            part.search = 1;
            part.searchBytes = IMAP_RESPONSE_MAX;
            r.searchCount = ImapWords(r.text + 8, std::strlen(r.text + 8), &part.inWord);
            continue;
        }
        part.n += static_cast<int>(std::strlen(r.text + part.n));
        long literal = ImapLiteralSize(r.text, part.n);
        if (literal < 0)
            break;
        if (ImapIsHeaderLiteral(r.text, part.n)) {
            if (ImapHeaderBegin(literal) < 0)
                return -1;
            part.header = 1;
            continue;
        }
        if (literal > IMAP_RESPONSE_MAX - part.n)
            return -1;
        part.literal = static_cast<int>(literal);
    }
    r.searchCount = -1;
    if (strncasecmp(r.text, "* SEARCH", 8) == 0 && (r.text[8] == ' ' || r.text[8] == '\0')) {
        int inWord = 0;
        r.searchCount = ImapWords(r.text + 8, std::strlen(r.text + 8), &inWord);
    }
    PartReset();
    return 1;
}

static int ReadNow(int s)
{
    int got = ReadPiece(s);
    if (got != 0)
        part.since = 0;
    else if (!(part.n || part.have || part.literal || part.header || part.search || SockPartial(s)))
        part.since = 0;
    else if (!part.since)
        part.since = NowMs();
    return got;
}

// On the examined INBOX: the unseen messages (ESEARCH COUNT, RFC 4731, or
// SEARCH UNSEEN counted as it streams), the highest UID, and the rule.
// STATUS is for mailboxes other than the selected one (RFC 9051 6.3.11).
// The rule on the examined INBOX: MESSAGES is EXISTS, UIDNEXT at least the
// highest UID and one, and never less than before within one UIDVALIDITY.
// A count the server's word prompted (mail read or deleted in another
// client, a flag changed) to which nothing arrived and whose unseen
// messages did not grow is told quietly: the item shows it, but the mail
// already told is not announced again. A count the user asked for
// ("Check now") is told as before.
static void JudgeExamined(long unseen)
{
    long told = lastCheck.unseen;  // while idling lastCheck is the last count told
    long uidnext = ses.examUidNext;
    if (ses.highestUid + 1 > uidnext)
        uidnext = ses.highestUid + 1;
    long oldUidValidity, oldUidNext;
    FolderSeen(lastFolders.f[lastFolders.selected].name, &oldUidValidity, &oldUidNext);
    if (uidnext < oldUidNext && ses.examUidValidity == oldUidValidity)
        uidnext = oldUidNext;
    long since = ses.examUidValidity == oldUidValidity ? oldUidNext : 0;
    int arrived = Judge(ses.exists < 0 ? 0 : ses.exists, unseen, uidnext, ses.examUidValidity);
    PreviewJudged(arrived, lastCheck.mail, since, uidnext, ses.exists);
    ses.grew = 0;
    lastCheck.quiet = ses.event && !arrived && told >= 0 && unseen <= told;
    ses.event = 0;
}

static const char *SearchCommand()
{
    return (ses.caps & CAP_ESEARCH) ? "SEARCH RETURN (COUNT) UNSEEN" : "SEARCH UNSEEN";
}

// The count on the examined INBOX, waiting as the check does (pushStart).
static int Recount(int s)
{
    ses.searchCount = -1;
    if (Ask(s, STEP_STATUS, SearchCommand()) < 0)
        return -1;
    long unseen = ses.searchCount < 0 ? 0 : ses.searchCount;
    if (ses.exists > 0 && Ask(s, STEP_STATUS, PreviewCountFetch(ses.exists, PREVIEW_MAX)) < 0)
        return -1;
    JudgeExamined(unseen);
    ses.changed = 0;
    return 0;
}

// Sends the next command of the phase and awaits its answer from now.
static int Send(int s, IdleStep step, const char *command)
{
    const char *tag = Command(s, "%s", command);
    if (!tag)
        return -1;
    std::snprintf(idl.tag, sizeof idl.tag, "%s", tag);
    idl.step = step;
    idl.askedAt = NowMs();
    return 0;
}

static int SendIdle(int s)
{
    idl.renew = 0;
    if (Send(s, IDLE_PLUS, "IDLE") < 0)
        return -1;
    std::snprintf(ses.idleTag, sizeof ses.idleTag, "%s", idl.tag);
    return 0;
}

static void Counted()
{
    JudgeExamined(ses.searchCount < 0 ? 0 : ses.searchCount);
    ses.changed = 0;  // what the count's own answers said is in it
    idl.counting = 0;
    idl.told = 1;
}

// The count's next command: STATUS of each other folder that changed, then
// the examined folder's SEARCH.
static int NextCount(int s)
{
    if (int i = FolderNextStale(); i >= 0) {
        idl.folder = i;
        char command[FOLDER_WIRE_SIZE + 64];
        std::snprintf(command, sizeof command, "STATUS %s (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)",
                      lastFolders.f[i].wire);
        return Send(s, IDLE_STATUS, command);
    }
    ses.searchCount = -1;
    return Send(s, IDLE_SEARCH, SearchCommand());
}

// The outstanding command was answered OK: the next one.
static int Answered(int s)
{
    switch (idl.step) {
    case IDLE_DONE:
        ses.idle = 0;
        if (idl.counting)
            return NextCount(s);
        return SendIdle(s);
    case IDLE_STATUS:
        return NextCount(s);
    case IDLE_SEARCH:
        if (ses.exists > 0)
            return Send(s, IDLE_FETCH, PreviewCountFetch(ses.exists, ses.grew));
        Counted();
        return SendIdle(s);
    case IDLE_FETCH:
        Counted();
        return SendIdle(s);
    default:
        return -1;  // a tagged answer to IDLE before its "+": refused
    }
}

// One whole response of the phase: 0, or -1 when it ends the connection.
static int Handle(int s, const ImapResponse &r)
{
    if (const char *p = ImapAfterTag(r.text, "*")) {
        if (ImapIsWord(p, "BYE"))
            return -1;
        Untagged(p, r);
        return 0;
    }
    if (r.text[0] == '+' && idl.step == IDLE_PLUS) {
        idl.step = IDLE_ON;
        ses.idle = 1;
        return 0;
    }
    // Only untagged responses come while idling (RFC 2177), and a tagged
    // one only for the command outstanding.
    const char *p = idl.step != IDLE_ON ? ImapAfterTag(r.text, idl.tag) : nullptr;
    if (p && idl.step == IDLE_STATUS && !ImapIsWord(p, "OK")) {
        FolderRefused(idl.folder, p);  // gone since the check: the others are still counted
        return NextCount(s);
    }
    if (!p || !ImapIsWord(p, "OK"))
        return -1;
    return Answered(s);
}

// 1 while the second's responses are within RESPONSES_PER_SECOND.
static int Within(int more)
{
    long now = NowMs();
    if (now - idl.windowAt >= 1000) {
        idl.windowAt = now;
        idl.used = 0;
    }
    idl.used += more;
    return idl.used < RESPONSES_PER_SECOND;
}

// What every entry point does: what has come is read and answered, the
// bounds are kept, and a count or renewal begins when it is due.
static int Step(int s)
{
    idl.told = 0;
    for (int more = Within(1); more && !idl.told; more = Within(1)) {
        int got = ReadNow(s);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        if (Handle(s, part.r) < 0)
            return -1;
    }
    long now = NowMs();
    if (idl.step != IDLE_ON && now - idl.askedAt >= STALL_MS)
        return -1;  // unanswered
    if (part.since && now - part.since >= STALL_MS)
        return -1;  // a response begun and never ended
    int count = ses.changed || idl.wanted || FoldersStale();
    if (idl.step == IDLE_ON && !count && !idl.renew && FoldersMoved() && now - idl.countedAt >= RECOUNT_MS) {
        // NOTIFY said another folder's count whole: judged without a word to the server.
        idl.countedAt = now;
        JudgeExamined(lastFolders.f[lastFolders.selected].unseen);
        idl.told = 1;
        return 1;
    }
    if (idl.step == IDLE_ON && (idl.renew || (count && now - idl.countedAt >= RECOUNT_MS))) {
        idl.counting = count;
        if (count)
            idl.countedAt = now;
        idl.wanted = 0;
        idl.renew = 0;
        if (SockWrite(s, "DONE\r\n", 6) < 0)
            return -1;
        idl.step = IDLE_DONE;
        idl.askedAt = now;
    }
    return idl.told;
}

// RFC 5465: the other folders' changes told on this connection as STATUS
// responses, the examined one's as ever; the STATUS indicator has the
// server say each one's count at once, which closes the gap since the
// check's STATUS. Without NOTIFY (or refused) the others are asked at each
// renewal instead. 0, or -1 when the connection failed.
static int Notify(int s)
{
    FolderList &l = lastFolders;
    l.notify = 0;
    for (int i = 0; i < l.n; i++)
        l.f[i].polled = i != l.selected;
    if (FoldersUsable() < 2 || !(ses.caps & CAP_NOTIFY))
        return 0;
    char list[FOLDERS_MAX * FOLDER_WIRE_SIZE];
    size_t n = 0;
    for (int i = 0; i < l.n; i++)
        if (i != l.selected && !l.f[i].refused)
            n += static_cast<size_t>(std::snprintf(list + n, sizeof list - n, "%s%s", n ? " " : "", l.f[i].wire));
    char tag[16];
    std::snprintf(tag, sizeof tag, "%s", NextTag());
    static char line[sizeof list + 160];
    int len = std::snprintf(line, sizeof line,
                            "%s NOTIFY SET STATUS (selected (MessageNew MessageExpunge FlagChange)) "
                            "(mailboxes (%s) (MessageNew MessageExpunge FlagChange))\r\n",
                            tag, list);
    if (SockWrite(s, line, len) < 0) {
        StepRefused(STEP_STATUS, "(no answer from the server)", 1);
        return -1;
    }
    for (int i = 0; i < l.n; i++)
        l.f[i].heard = 0;
    ImapResponse r;
    if (Await(s, tag, STEP_STATUS, &r) < 0)
        return -1;
    l.notify = ImapIsWord(ImapAfterTag(r.text, tag), "OK");
    // A folder the server said no STATUS for is not one it will tell of
    // (Dovecot 2.3 finds no name beyond ASCII so): asked at the renewal.
    for (int i = 0; i < l.n; i++)
        l.f[i].polled = i != l.selected && !(l.notify && l.f[i].heard);
    return 0;
}

// EXAMINE of the first folder, and a count where it changed since STATUS,
// as the check waits; NOTIFY for the others; then IDLE, its "+" read as the
// phase reads.
static int IdleStart(int s)
{
    char examine[FOLDER_WIRE_SIZE + 16];
    std::snprintf(examine, sizeof examine, "EXAMINE %s", lastFolders.f[lastFolders.selected].wire);
    if (!ses.examined && Ask(s, STEP_STATUS, examine) < 0)
        return -1;
    int changed = 0;
    if (ses.examUidValidity < 0)
        ses.examUidValidity = ses.uidvalidity;
    if (ses.examUidNext < 0)
        ses.examUidNext = ses.uidnext;
    // What arrived between STATUS and EXAMINE (a box may have been open).
    if (ses.exists != ses.messages || ses.examUidNext != ses.uidnext || ses.examUidValidity != ses.uidvalidity) {
        if (Recount(s) < 0)
            return -1;
        changed = 1;
    }
    if (Notify(s) < 0)
        return -1;
    ses.changed = 0;
    std::memset(&idl, 0, sizeof idl);
    PartReset();
    part.since = 0;
    idl.countedAt = NowMs() - RECOUNT_MS;  // the first change is counted at once
    if (SendIdle(s) < 0)
        return -1;
    return changed;
}

// The push entry points (protocol.h): in the IDLE phase a failure leaves
// lastCheck as it was, and the connection is closed here, once.
static int IdlePhase(int s, int result)
{
    if (result < 0) {
        idl.step = IDLE_OFF;
        SockClose(s);
    }
    return result;
}

static int ImapIdleStart(int s)
{
    idlePhase = 1;
    SockRenew(s);
    return IdlePhase(s, IdleStart(s));
}

static int ImapIdleRead(int s)
{
    idlePhase = 1;
    SockRenew(s);  // the time a command's send may wait
    return IdlePhase(s, Step(s));
}

static int ImapIdleRenew(int s, int count)
{
    if (count) {
        idl.wanted = 1;
        FoldersAskAll();
    } else {
        idl.renew = 1;
        // The folders NOTIFY does not tell of are asked at the renewal (the
        // interval): told as a server's word is, quietly when nothing came.
        if (FoldersAskPolled())
            ses.event = 1;
    }
    idlePhase = 1;
    SockRenew(s);
    return IdlePhase(s, Step(s));
}

static long ImapIdleDue(int, int *watch)
{
    long due = 0;
    auto Sooner = [&due](long t) {
        if (!due || t < due)
            due = t;
    };
    *watch = 1;
    if (idl.step != IDLE_ON)
        Sooner(idl.askedAt + STALL_MS);
    if (part.since)
        Sooner(part.since + STALL_MS);
    if (idl.step == IDLE_ON && (ses.changed || idl.wanted || FoldersStale() || FoldersMoved()))
        Sooner(idl.countedAt + RECOUNT_MS);
    if (idl.used >= RESPONSES_PER_SECOND) {
        Sooner(idl.windowAt + 1000);
        *watch = 0;
    }
    return due;
}

// DONE and LOGOUT in one write, without waiting for the answers: velk is
// ending, and a server that stopped answering must not hold that up. DONE
// goes where IDLE was sent and DONE not yet.
static void ImapIdleStop(int s)
{
    char out[64];
    int idling = idl.step == IDLE_PLUS || idl.step == IDLE_ON;
    int len = idling ? std::snprintf(out, sizeof out, "DONE\r\n") : 0;
    len += std::snprintf(out + len, sizeof out - static_cast<size_t>(len), "%s LOGOUT\r\n", NextTag());
    SockWrite(s, out, len);
    ses.idle = 0;
    idl.step = IDLE_OFF;
    SockClose(s);
}

// The state file: INBOX's line as ever, a line for each other folder
// (mail/imapfolders.h).
static void ImapStateLoad(const char *text)
{
    FoldersStateLoad(text);
}

static void ImapStateText(char *text, size_t size)
{
    FoldersStateText(text, size);
}

static const ProtocolField IMAP_FIELDS[] = {
    {"unseen", &CheckResult::unseen},
    {"uidnext", &CheckResult::uidnext},
    {"uidvalidity", &CheckResult::uidvalidity},
    {nullptr, nullptr},
};

const ProtocolOps imapProtocol = {
    .name = "IMAP",
    .check = ImapCheck,
    .pushStart = ImapIdleStart,
    .pushRead = ImapIdleRead,
    .pushRenew = ImapIdleRenew,
    .pushDue = ImapIdleDue,
    .pushStop = ImapIdleStop,
    .stateFile = "imap",
    .stateLoad = ImapStateLoad,
    .stateText = ImapStateText,
    .fields = IMAP_FIELDS,
};
