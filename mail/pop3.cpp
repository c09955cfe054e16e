#include "mail/pop3.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "config/settings.h"
#include "mail/pop3preview.h"
#include "mail/sasl.h"
#include "mail/server.h"
#include "mail/socket.h"

char oldMailMsg[STATUS_SIZE];

static_assert(MAX_RECV_FAILURES >= 5 * MAX_TRIES, "each of the five replies may fail MAX_TRIES times");

// One stray leading byte before the "+" is tolerated after the greeting;
// a reply that starts with "-" is negative whatever follows.
static int Positive(const char *line)
{
    if (line[0] == '-')
        return 0;
    return line[0] == '+' || (line[0] != '\0' && line[1] == '+');
}

// Whether code, a response code's text, is name or one of its sub-codes:
// RFC 2449 makes them hierarchical ("SYS/TEMP/..." is a SYS/TEMP), and
// compared without regard to case.
static int IsCode(const char *code, size_t len, const char *name)
{
    size_t n = std::strlen(name);
    return len >= n && strncasecmp(code, name, n) == 0 && (len == n || code[n] == '/');
}

// RFC 2449's response code: the bracketed word right after "-ERR ". Only
// the codes that say the refusal is for now count.
static Temporary TemporaryCode(const char *reply)
{
    if (strncasecmp(reply, "-ERR [", 6) != 0)
        return TEMP_NO;
    const char *code = reply + 6;
    const char *end = std::strchr(code, ']');
    if (!end)
        return TEMP_NO;
    size_t len = static_cast<size_t>(end - code);
    if (IsCode(code, len, "IN-USE"))
        return TEMP_IN_USE;
    if (IsCode(code, len, "LOGIN-DELAY"))
        return TEMP_LOGIN_DELAY;
    if (IsCode(code, len, "SYS/TEMP"))
        return TEMP_SERVER;
    return TEMP_NO;
}

// Whether text holds word (ASCII letters, compared without regard to case)
// with no letter or digit on either side.
static int HasWord(const char *text, const char *word)
{
    size_t n = std::strlen(word);
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    for (const char *p = text; *p; p++)
        if (strncasecmp(p, word, n) == 0 && (p == text || !alnum(p[-1])) && !alnum(p[n]))
            return 1;
    return 0;
}

// Reads one reply. Waiting again is sound only while nothing of the reply
// has come: after a part of it, the rest would be read as a reply of its
// own. A reply too long for RFC 1939's 512 bytes ends the check, so its
// rest is never read either. Returns 0, or -1 with the step refused.
static int Read(int s, char *line, CheckStep step)
{
    for (int i = 0; i < MAX_TRIES; i++) {
        int r = SockGetLine(s, line, LINE_SIZE);
        if (r == LINE_WHOLE)
            return 0;
        if (r == LINE_CUT) {
            Refused(step, "(reply too long)", 0);
            return -1;
        }
        if (lastCheck.recvFailures < MAX_RECV_FAILURES) {
            char *why = lastCheck.recvWhy[lastCheck.recvFailures++];
            std::snprintf(why, SOCK_WHY_SIZE, "%s", SockWhy());
        }
        if (r == LINE_CLOSED) {
            // Not silence: a server at its limit closes before it greets.
            Refused(step,
                    step == STEP_GREETING ? "(connection closed by the server before its greeting)"
                                          : "(connection closed by the server)",
                    NO_ANSWER_CLOSED);
            return -1;
        }
        if (r != LINE_WAITED)
            break;
    }
    Refused(step, "(no answer from the server)", 1);
    return -1;
}

// A failed send has lost the connection or sent a part of the command:
// sending it again could only send a mangled command.
static int Send(int s, const char *line)
{
    return SockPrintf(s, "%s", line);
}

// Sends the command in line and reads the reply into it. Returns 0 when the
// reply is positive; otherwise -1 with the step refused.
static int Ask(int s, char *line, CheckStep step)
{
    if (Send(s, line) < 0) {
        Refused(step, "(no answer from the server)", 1);
        return -1;
    }
    if (Read(s, line, step) < 0)
        return -1;
    if (!Positive(line)) {
        RefusedReply(step, line);
        return -1;
    }
    return 0;
}

static int Login(int s, char *line, const char *command, const char *argument, CheckStep step)
{
    if (LineBreakRefused(step, argument))
        return -1;
    std::snprintf(line, LINE_SIZE, "%s %s\r\n", command, argument);
    return Ask(s, line, step);
}

// A number of RFC 1939: ended by a blank or the end of the line. Returns
// the byte after it, or null.
static const char *Number(const char *p, long *value)
{
    long v;
    p = DecimalNumber(p, &v);
    if (!p || (*p != ' ' && *p != '\0'))
        return nullptr;
    *value = v;
    return p;
}

// RFC 1939's "+OK nn mm": the count after the status word and its blank(s),
// then the size. Returns -1 when no count is there; octets stays -1 when
// no size follows it.
static int StatNumbers(const char *reply, long *count, long *octets)
{
    *count = *octets = -1;
    const char *p = reply[0] == '+' ? reply : reply + 1;  // the stray byte Positive allows
    while (*p && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    p = Number(p, count);
    if (!p) {
        *count = -1;
        return -1;
    }
    while (*p == ' ')
        p++;
    if (!Number(p, octets))
        *octets = -1;
    return 0;
}

// RFC 2595: STLS, then TLS, before any user name is sent.
static int Stls(int s, char *line)
{
    std::snprintf(line, LINE_SIZE, "STLS\r\n");
    if (Send(s, line) < 0) {
        Refused(STEP_TLS, "(no answer from the server)", 1);
        return -1;
    }
    if (Read(s, line, STEP_TLS) < 0)
        return -1;
    if (line[0] != '+') {
        UpgradeRefused("STLS", line);
        return -1;
    }
    return StartTls(s);
}

// Whether the words of list (parted by blanks) hold word, the whole of one.
static int ListHas(const char *list, const char *word)
{
    size_t n = std::strlen(word);
    for (const char *p = list; *p;) {
        while (*p == ' ')
            p++;
        size_t len = std::strcspn(p, " ");
        if (len == n && strncasecmp(p, word, n) == 0)
            return 1;
        p += len;
    }
    return 0;
}

// RFC 2449 CAPA, asked only when the auth key names a mechanism: its SASL
// line into sasl ("" when it has none, or CAPA is refused: AUTH is tried
// then all the same). Returns 0, or -1 with the step refused.
static int Capa(int s, char *line, char *sasl, size_t size)
{
    sasl[0] = '\0';
    if (Send(s, "CAPA\r\n") < 0) {
        Refused(STEP_AUTH, "(no answer from the server)", 1);
        return -1;
    }
    if (Read(s, line, STEP_AUTH) < 0)
        return -1;
    if (line[0] != '+')
        return 0;
    // A list of capabilities is short; one that never ends is refused.
    for (int i = 0; i < 100; i++) {
        if (Read(s, line, STEP_AUTH) < 0)
            return -1;
        if (std::strcmp(line, ".") == 0)
            return 0;
        if (strncasecmp(line, "SASL ", 5) == 0)
            std::snprintf(sasl, size, "%s", line + 5);
    }
    Refused(STEP_AUTH, "(CAPA's list does not end)", 0);
    return -1;
}

// RFC 5034 4: an AUTH command is at most 255 octets with its CR LF; a
// longer initial response waits for the server's empty challenge.
constexpr size_t AUTH_LINE_MAX = 255;

// RFC 5034 AUTH with the auth key's mechanism (mail/sasl.h). Returns 0
// when the server took it, or -1 with the step refused.
static int Auth(int s, char *line)
{
    char offered[LINE_SIZE];
    if (Capa(s, line, offered, sizeof offered) < 0)
        return -1;
    const SaslMech *mech = SaslMechOf(SaslAsked());
    if (offered[0] && !ListHas(offered, mech->name)) {
        char detail[LINE_SIZE];
        Masked(line, LINE_SIZE, offered);
        std::snprintf(detail, sizeof detail, "(the server offers no SASL %s: it offers %.300s)", mech->name, line);
        Refused(STEP_SASL, detail, 0);
        return -1;
    }
    Server server;
    char why[LINE_SIZE];
    if (ParseServer(POPServer, POPPort, &server, why, sizeof why) < 0)
        std::snprintf(server.host, sizeof server.host, "%s", POPServer), server.port = POPPort;
    static SaslState st;
    static char response[SASL_SIZE];
    int result = -1;
    if (SaslBegin(&st, mech->id, server.host, server.port, response, sizeof response, why, sizeof why) < 0) {
        Refused(mech->token ? STEP_TOKEN_COMMAND : STEP_SASL, why, 0);
        SaslWipe(&st);
        return -1;
    }
    char command[64];
    std::snprintf(command, sizeof command, "AUTH %s", mech->name);
    int withResponse = std::strlen(command) + 1 + std::strlen(response) + 2 <= AUTH_LINE_MAX;
    std::snprintf(command + std::strlen(command), 8, "%s", withResponse ? " " : "");
    int sent = withResponse ? SendSecretLine(s, command, response) : SendSecretLine(s, command, "");
    explicit_bzero(response, withResponse ? sizeof response : 0);
    for (int round = 0; sent == 0 && round < 8; round++) {
        if (Read(s, line, STEP_AUTH) < 0)
            goto done;
        if (line[0] == '-') {
            if (mech->token)
                TokenRefused(line, st.status);
            else
                RefusedReply(STEP_AUTH, line);
            goto done;
        }
        if (line[0] != '+') {
            RefusedReply(STEP_AUTH, line);
            goto done;
        }
        if (strncasecmp(line, "+OK", 3) == 0 && (line[3] == '\0' || line[3] == ' ')) {
            if (SaslSucceeded(&st, why, sizeof why) < 0)
                Refused(STEP_SASL, why, 0);
            else
                result = 0;
            goto done;
        }
        // "+ " and the challenge in base64 (RFC 5034 4).
        const char *challenge = line[1] == ' ' ? line + 2 : line + 1;
        if (!withResponse) {
            withResponse = 1;
            sent = SendSecretLine(s, "", response);
            explicit_bzero(response, sizeof response);
            continue;
        }
        if (int step = SaslStep(&st, challenge, response, sizeof response, why, sizeof why); step < 0) {
            // Cancelled (RFC 5034 4: "*"); the server's -ERR is not waited for.
            Send(s, "*\r\n");
            Refused(step == -2 ? STEP_AUTH : STEP_SASL, why, 0);
            goto done;
        }
        sent = SendSecretLine(s, "", response);
        explicit_bzero(response, sizeof response);
    }
    if (sent < 0)
        Refused(STEP_AUTH, "(no answer from the server)", 1);
    else
        Refused(STEP_SASL, "(the server sent challenge after challenge)", 0);
done:
    explicit_bzero(response, sizeof response);
    SaslWipe(&st);
    return result;
}

// The conversation up to STAT's reply judged: 0 when it ran through STAT,
// -1 with the step refused. The connection stays open.
static int Converse(int hSock)
{
    char line[LINE_SIZE];
    ServerScheme scheme = SockScheme(hSock);
    if (scheme == SCHEME_TLS && StartTls(hSock) < 0)
        return -1;
    if (Read(hSock, line, STEP_GREETING) < 0)
        return -1;
    if (line[0] != '+') {
        RefusedReply(STEP_GREETING, line);
        return -1;
    }
    // No CAPA is asked without the auth key: a plain check says only what
    // RFC 1939 needs.
    int greetingOffersStls = scheme == SCHEME_PLAIN && HasWord(line, "STLS");
    if (scheme == SCHEME_STLS && Stls(hSock, line) < 0)
        return -1;
    if (SaslAsked() ? Auth(hSock, line) < 0
                    : Login(hSock, line, "USER", POPUser, STEP_USER) < 0 ||
                          Login(hSock, line, "PASS", SaslPassword(), STEP_PASS) < 0) {
        if (!lastCheck.serverLine[0])
            return -1;  // no refusal of the server's
        lastCheck.temporary = TemporaryCode(lastCheck.serverLine);
        if (greetingOffersStls)
            lastCheck.tlsHint = HINT_OFFERS_STLS;
        else if (scheme == SCHEME_PLAIN && (HasWord(lastCheck.serverLine, "TLS") ||
                                            HasWord(lastCheck.serverLine, "STLS") ||
                                            HasWord(lastCheck.serverLine, "SSL")))
            lastCheck.tlsHint = HINT_WANTS_TLS;
        return -1;
    }
    std::snprintf(line, LINE_SIZE, "STAT\r\n");
    if (Ask(hSock, line, STEP_STAT) < 0)
        return -1;
    long count, octets;
    if (StatNumbers(line, &count, &octets) < 0) {
        // No count: whether mail waits is not known, so it is not told.
        RefusedReply(STEP_STAT, line);
        return -1;
    }
    lastCheck.count = count;
    lastCheck.octets = octets;
    Masked(lastCheck.reply, sizeof lastCheck.reply, line);
    if (count > 0) {
        lastCheck.mail = 1;
        std::memcpy(lastCheck.status, lastCheck.reply, strnlen(lastCheck.reply, STATUS_SIZE - 1));
        lastCheck.isNew = std::strcmp(lastCheck.status, oldMailMsg) != 0;
        std::memcpy(oldMailMsg, lastCheck.status, sizeof oldMailMsg);
    }
    return 0;
}

// QUIT after a complete conversation; the one place the connection closes.
static int Pop3Check(int hSock, int)
{
    ResetCheck();
    if (Converse(hSock) == 0 && Pop3Preview(hSock) == 0)
        Send(hSock, "QUIT\r\n");
    SockClose(hSock);
    return 0;
}

// The status line, and on a second line the preview's UIDs (pop3preview.h)
// once it was asked: a file of one line means what it always did.
static void Pop3StateLoad(const char *text)
{
    const char *uids = std::strchr(text, '\n');
    int n = uids ? static_cast<int>(uids - text) : static_cast<int>(std::strlen(text));
    std::snprintf(oldMailMsg, sizeof oldMailMsg, "%.*s", n, text);
    Pop3UidsLoad(uids ? uids + 1 : "");
}

static void Pop3StateText(char *text, size_t size)
{
    char uids[POP3_UIDS_KEPT * 17 + 1];
    Pop3UidsText(uids, sizeof uids);
    std::snprintf(text, size, "%s%s%s", oldMailMsg, uids[0] ? "\n" : "", uids);
}

const ProtocolOps pop3Protocol = {
    .name = "POP3",
    .check = Pop3Check,
    .pushStart = nullptr,
    .pushRead = nullptr,
    .pushRenew = nullptr,
    .pushDue = nullptr,
    .pushStop = nullptr,
    .stateFile = "status",
    .stateLoad = Pop3StateLoad,
    .stateText = Pop3StateText,
    .fields = nullptr,
};
