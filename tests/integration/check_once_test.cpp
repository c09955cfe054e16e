// velk --check against scripted peers, one row each: the settings and the
// peer's script (written as a scenario file, see scenarios/README.md), then
// standard output, standard error and the exit status; the same row again
// with --json, whose output must parse as JSON and hold the given fields;
// and the remembered status line before and after.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <sys/stat.h>

#include "netns.h"
#include "peer.h"
#include "scenario.h"
#include "tls_files.h"
#include "velk_process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char *PASSWORD = "s3cret-Pw";

// The key the remembered state of the settings file in folder is named with:
// the watcher's lock's, FNV-1a (64 bits) of the file's real path in hex.
std::string StateKey(const std::string &folder)
{
    unsigned long long h = 0xcbf29ce484222325ULL;
    for (unsigned char c : (fs::canonical(folder) / "velk.ini").string()) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    char key[32];
    std::snprintf(key, sizeof key, "%016llx", h);
    return key;
}

// Where the status file is to be, as $XDG_STATE_HOME makes it.
enum StateHome {
    HOME_DEFAULT,   // unset: ~/.local/state
    HOME_XDG,       // an absolute $XDG_STATE_HOME
    HOME_RELATIVE,  // a relative one, which is ignored
    HOME_BLOCKED,   // $XDG_STATE_HOME/velk is a file: nothing can be saved
};

struct Row {
    const char *name;
    const char *script;  // scenario text; "out" lines are for the run without --json
    const char *fields;  // JSON object: fields the --json output must hold; null: no --json run
    std::optional<std::string> before = std::nullopt;  // the status file before the run (without its line end)
    std::optional<std::string> after = std::nullopt;   // ... and after; nullopt: none
    StateHome home = HOME_DEFAULT;
    // Asks the name service or an address off this machine: only in the
    // private network, whose /etc/hosts is the test's own and the only source.
    bool lookup = false;
    bool clientHello = false;  // velk starts TLS: it must send a TLS record, and no line of text
    // IMAP's file beside the status ("UIDVALIDITY UIDNEXT"), before and after.
    std::optional<std::string> imapBefore = std::nullopt, imapAfter = std::nullopt;
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

#define LOGIN "conn\n> +OK POP3 ready\n< USER alice\n> +OK\n< PASS s3cret-Pw\n> +OK logged in\n< STAT\n"
// Real time: a busy machine may take its time to answer, and nothing here
// waits for velk's clock (but the silent server, which sets its own rate).
#define SETTINGS "user alice\npass s3cret-Pw\nrate 0\n"

#define IMAP_SETTINGS_NO_PASS "user alice\nrate 0\nserver imap+insecure://$ADDR\npeer-port 143\n"
#define IMAP_SETTINGS IMAP_SETTINGS_NO_PASS "pass s3cret-Pw\n"
#define IMAP_GREETING "conn\n> * OK [CAPABILITY IMAP4rev1] ready\n"
#define IMAP_LOGIN IMAP_GREETING "< a1 LOGIN \"alice\" \"s3cret-Pw\"\n> a1 OK logged in\n" \
                   "< a2 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)\n"
#define IMAP_STATUS(m, u, n, v) \
    "> * STATUS INBOX (MESSAGES " m " UNSEEN " u " UIDNEXT " n " UIDVALIDITY " v ")\n> a2 OK done\n< a3 LOGOUT\n"
// STATUS as tag t, one unseen of one, then LOGOUT as tag l.
#define IMAP_STATUS_AT(t, l)                                                                                   \
    "< " t " STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)\n"                                             \
    "> * STATUS \"INBOX\" (MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 1)\n> " t " OK\n< " l " LOGOUT\n"

const Row ROWS[] = {
    {"New_mail", SETTINGS "args --check\n" LOGIN "> +OK 2 320\n< QUIT\nexit 0\nout +OK 2 320\n",
     R"({"mail":true,"new":true,"count":2,"octets":320,"status":"+OK 2 320","server":"$ADDR","port":110,"user":"alice"})",
     std::nullopt, "+OK 2 320"},
    // No screen is ever chosen: not even a screen that cannot start stops it.
    {"Seen_mail", SETTINGS "env VELK_UI=bogus\nargs --check\n" LOGIN "> +OK 2 320\n< QUIT\nexit 0\nout +OK 2 320\n",
     R"({"mail":true,"new":false,"count":2})", "+OK 2 320", "+OK 2 320"},
    // A change in size alone is new mail.
    {"Changed_size", SETTINGS "args --check --new-only\n" LOGIN "> +OK 2 321\n< QUIT\nexit 0\nout +OK 2 321\n",
     R"({"mail":true,"new":true,"octets":321})", "+OK 2 320", "+OK 2 321"},
    // --new-only changes the status only; the output still says what waits.
    {"Seen_mail_new_only", SETTINGS "args --new-only --check\n" LOGIN "> +OK 2 320\n< QUIT\nexit 1\nout +OK 2 320\n",
     R"({"mail":true,"new":false})", "+OK 2 320", "+OK 2 320"},
    // An empty mailbox leaves the remembered line alone: the mail seen
    // before it and back after it is not new.
    {"No_mail", SETTINGS "args --check\n" LOGIN "> +OK 0 0\n< QUIT\nexit 1\nout no mail\n",
     R"({"mail":false,"new":false,"count":0,"octets":0,"status":""})", "+OK 1 500", "+OK 1 500"},
    {"No_mail_nothing_remembered", SETTINGS "args --check --new-only\n" LOGIN "> +OK 0 0\n< QUIT\nexit 1\nout no mail\n",
     R"({"mail":false})", std::nullopt, std::nullopt},
    {"Ten_messages", SETTINGS "args --check\n" LOGIN "> +OK 10 5000\n< QUIT\nexit 0\nout +OK 10 5000\n",
     R"({"mail":true,"count":10,"octets":5000})", std::nullopt, "+OK 10 5000"},
    // Only the first 29 characters count, as in the watcher.
    {"Long_status_cut", SETTINGS "args --check --new-only\n" LOGIN
     "> +OK 3 4567 messages waiting here, and more\n< QUIT\nexit 1\nout +OK 3 4567 messages waiting h\n",
     R"({"mail":true,"new":false,"count":3,"octets":4567,"status":"+OK 3 4567 messages waiting h"})",
     "+OK 3 4567 messages waiting h", "+OK 3 4567 messages waiting h"},
    // RFC 1939's STAT answer always holds the count: without one it is no answer.
    {"Bare_ok_has_no_count", SETTINGS "args --check\n" LOGIN "> +OK\nexit 4\nerr velk: STAT refused: +OK\n",
     R"({"mail":false,"error":"stat","reply":"+OK"})", std::nullopt, std::nullopt},
    {"Blank_first", SETTINGS "args --check\n" LOGIN "> \x20+OK 1 9\n< QUIT\nexit 0\nout  +OK 1 9\n",
     R"({"mail":true,"status":" +OK 1 9"})", std::nullopt, " +OK 1 9"},
    {"Port_109", SETTINGS "flags msgbox autoexit newonly querycursor port109\nargs --check\n" LOGIN
     "> +OK 1 1\n< QUIT\nexit 0\nout +OK 1 1\n",
     R"({"mail":true,"port":109})", std::nullopt, "+OK 1 1"},

    // Each failure: one line on standard error, nothing on standard output,
    // the remembered line untouched.
    {"Greeting_refused", SETTINGS "args --check\nconn\n> -ERR busy\nexit 4\nerr velk: greeting refused: -ERR busy\n",
     R"({"mail":false,"error":"greeting","reply":"-ERR busy","server":"$ADDR","user":"alice"})", "+OK 1 1", "+OK 1 1"},
    {"User_refused", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n> -ERR no such user\nexit 3\n"
     "err velk: USER refused: -ERR no such user\n",
     R"({"mail":false,"error":"user","reply":"-ERR no such user"})", std::nullopt, std::nullopt},
    {"Pass_refused", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n> +OK\n< PASS s3cret-Pw\n"
     "> -ERR [AUTH] Authentication failed.\nexit 3\nerr velk: PASS refused: -ERR [AUTH] Authentication failed.\n",
     R"({"mail":false,"error":"pass","reply":"-ERR [AUTH] Authentication failed.","step":null})", std::nullopt,
     std::nullopt},
    // RFC 2449 and RFC 3206 response codes: a refusal for now is no wrong
    // password. The code is the bracketed word right after "-ERR ", in any
    // case, and may have sub-codes.
    {"Pass_in_use", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n> +OK\n< PASS s3cret-Pw\n"
     "> -ERR [IN-USE] Mailbox in use\nexit 9\nerr velk: PASS refused for now: -ERR [IN-USE] Mailbox in use "
     "(the mailbox is in use: try again later)\n",
     R"({"mail":false,"error":"temporary","step":"pass","reply":"-ERR [IN-USE] Mailbox in use"})", "+OK 1 1",
     "+OK 1 1"},
    {"Pass_login_delay", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n> +OK\n< PASS s3cret-Pw\n"
     "> -ERR [LOGIN-DELAY] Logins must be at least 1 minute apart\nexit 9\nerr velk: PASS refused for now: "
     "-ERR [LOGIN-DELAY] Logins must be at least 1 minute apart (too soon after the last login: try again later)\n",
     R"({"mail":false,"error":"temporary","step":"pass"})", std::nullopt, std::nullopt},
    {"User_sys_temp_lower_case_sub_code", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n"
     "> -ERR [sys/temp/disk] Try later\nexit 9\nerr velk: USER refused for now: -ERR [sys/temp/disk] Try later "
     "(a passing fault of the server: try again later)\n",
     R"({"mail":false,"error":"temporary","step":"user","reply":"-ERR [sys/temp/disk] Try later"})", std::nullopt,
     std::nullopt},
    {"Pass_sys_perm", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n> +OK\n< PASS s3cret-Pw\n"
     "> -ERR [SYS/PERM] Account disabled\nexit 3\nerr velk: PASS refused: -ERR [SYS/PERM] Account disabled\n",
     R"({"mail":false,"error":"pass"})", std::nullopt, std::nullopt},
    // A code elsewhere in the line is no response code; nor is a word
    // that only begins like one.
    {"Pass_code_not_first", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n> +OK\n< PASS s3cret-Pw\n"
     "> -ERR Mailbox [IN-USE]\nexit 3\nerr velk: PASS refused: -ERR Mailbox [IN-USE]\n",
     R"({"mail":false,"error":"pass"})", std::nullopt, std::nullopt},
    {"Pass_code_longer_word", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n> +OK\n< PASS s3cret-Pw\n"
     "> -ERR [IN-USER] no\nexit 3\nerr velk: PASS refused: -ERR [IN-USER] no\n",
     R"({"mail":false,"error":"pass"})", std::nullopt, std::nullopt},
    // A plain server that wants TLS: a hint, never an upgrade nor a retry.
    {"User_refused_tls_required", SETTINGS "args --check\nconn\n> +OK Hello there.\n< USER alice\n"
     "> -ERR TLS required to log in.\nexit 3\nerr velk: USER refused: -ERR TLS required to log in. "
     "(the server wants TLS: use pop3://$ADDR)\n",
     R"({"mail":false,"error":"user","reply":"-ERR TLS required to log in."})", std::nullopt, std::nullopt},
    {"Pass_refused_greeting_offers_stls", SETTINGS "server $ADDR:110\nargs --check\nconn\n"
     "> +OK POP3 ready (STLS available)\n< USER alice\n> +OK\n< PASS s3cret-Pw\n> -ERR [AUTH] no\nexit 3\n"
     "err velk: PASS refused: -ERR [AUTH] no (the server offers STLS: use pop3://$ADDR)\n",
     R"({"mail":false,"error":"pass","reply":"-ERR [AUTH] no"})", std::nullopt, std::nullopt},
    // A server silent in the TLS handshake waited in vain at TLS.
    {"Tls_handshake_silent", SETTINGS "rate 1000\nserver pop3s://$ADDR:110\nargs --check\nconn\nstall 200\nexit 2\n"
     "err velk: no answer at TLS: (no answer from the server)\n",
     R"({"mail":false,"error":"noanswer","step":"tls","reply":null})", std::nullopt, std::nullopt, HOME_DEFAULT, false,
     true},
    {"Stat_refused", SETTINGS "args --check\n" LOGIN "> -ERR mailbox locked\nexit 4\n"
     "err velk: STAT refused: -ERR mailbox locked\n",
     R"({"mail":false,"error":"stat","reply":"-ERR mailbox locked"})", std::nullopt, std::nullopt},
    // A server that goes away or falls silent: one line, however often the
    // read was tried.
    {"Closed_after_user", SETTINGS "args --check\nconn\n> +OK\n< USER alice\nclose\nexit 2\n"
     "err velk: USER failed: (connection closed by the server)\n",
     R"({"mail":false,"error":"noanswer","step":"user"})", std::nullopt, std::nullopt},
    {"Silent_greeting", SETTINGS "rate 1000\nargs --check\nconn\nstall 200\nexit 2\n"
     "err velk: no answer at greeting: (no answer from the server)\n",
     R"({"mail":false,"error":"noanswer","step":"greeting"})", std::nullopt, std::nullopt},
    // A server at its limit that closes before it greets is not silent:
    // said as what happened, the same to scripts (exit status, "error").
    {"Closed_before_greeting", SETTINGS "args --check\nconn\nclose\nexit 2\n"
     "err velk: greeting failed: (connection closed by the server before its greeting)\n",
     R"({"mail":false,"error":"noanswer","step":"greeting","reply":null})", std::nullopt, std::nullopt},
    {"Closed_after_pass", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n> +OK\n< PASS s3cret-Pw\nclose\nexit 2\n"
     "err velk: PASS failed: (connection closed by the server)\n",
     R"({"mail":false,"error":"noanswer","step":"pass","reply":null})", std::nullopt, std::nullopt},
    // A refusal of velk's own is the step's refusal; the reply is only
    // ever what the server sent.
    {"User_reply_too_long", SETTINGS "args --check\nconn\n> +OK\n< USER alice\nflood 600\nexit 3\n"
     "err velk: USER refused: (reply too long)\n",
     R"j({"mail":false,"error":"user","reply":null,"step":null,"message":"USER refused: (reply too long)"})j",
     std::nullopt, std::nullopt},
    // TLS that cannot be had is a failed connection, whether refused or
    // unanswered; only a refusal has a reply, the server's line alone.
    {"Stls_refused", SETTINGS "server pop3://$ADDR\nargs --check\nconn\n> +OK ready\n< STLS\n> -ERR not here\nexit 2\n"
     "err velk: TLS failed: (STLS refused: -ERR not here)\n",
     R"j({"mail":false,"error":"tls","reply":"-ERR not here","step":null})j", std::nullopt, std::nullopt},
    {"Stls_unanswered", SETTINGS "server pop3://$ADDR\nargs --check\nconn\n> +OK ready\n< STLS\nclose\nexit 2\n"
     "err velk: TLS failed: (connection closed by the server)\n",
     R"({"mail":false,"error":"noanswer","reply":null,"step":"tls"})", std::nullopt, std::nullopt},
    // A server text that names nothing to connect to: nothing is tried.
    {"Server_text_refused", SETTINGS "server smtp://$ADDR\nargs --check\nexit 5\nerr velk: the server in the settings "
     "file is not usable: (server: unknown scheme \"smtp\"; pop3s, pop3, imaps, imap, or with +insecure)\n",
     R"({"mail":false,"error":"settings","reply":null,"server":"smtp://$ADDR","port":110})", "+OK 1 1", "+OK 1 1"},
    // POP3 has one mailbox: a folder after the host is said before connecting.
    {"Pop3_path_refused", SETTINGS "server pop3s://$ADDR/Lists/velk\nargs --check\nexit 5\nerr velk: the server in "
     "the settings file is not usable: (server: a POP3 server has one mailbox, so no folder goes after the host)\n",
     R"({"mail":false,"error":"settings","reply":null,"server":"pop3s://$ADDR/Lists/velk","port":110})", "+OK 1 1",
     "+OK 1 1"},
    // A failed connection says why, naming the host and the port once.
    {"Refused_connection", SETTINGS "args --check\nexit 2\nerr velk: cannot connect to $ADDR port 110: connection refused\n",
     R"({"mail":false,"error":"connect","server":"$ADDR","port":110})", "+OK 1 1", "+OK 1 1"},
    // The port said is the one tried: the server text's own wins.
    {"Refused_connection_port_in_text", SETTINGS "server pop3s://$ADDR:7\nargs --check\nexit 2\n"
     "err velk: cannot connect to $ADDR port 7: connection refused\n",
     R"({"mail":false,"error":"connect","server":"pop3s://$ADDR:7","port":7})", std::nullopt, std::nullopt},
    {"Unknown_host", SETTINGS "server pop3s://no-such-host.invalid\nargs --check\nexit 2\n"
     "err velk: cannot connect to no-such-host.invalid port 995: name not found\n",
     R"({"mail":false,"error":"connect","server":"pop3s://no-such-host.invalid"})", std::nullopt, std::nullopt,
     HOME_DEFAULT, true},
    // TEST-NET-1 (RFC 5737): the private network has no route off loopback.
    {"No_route", SETTINGS "server 192.0.2.1\nargs --check\nexit 2\n"
     "err velk: cannot connect to 192.0.2.1 port 110: network is unreachable\n",
     R"({"mail":false,"error":"connect","server":"192.0.2.1"})", std::nullopt, std::nullopt, HOME_DEFAULT, true},

    // Settings and arguments velk cannot check with.
    {"Empty_server", SETTINGS "server \nargs --check\nexit 5\n"
     "err velk: no server in the settings file velk.ini (run velk to set one)\n",
     R"({"mail":false,"error":"settings","server":""})", std::nullopt, std::nullopt},
    // A missing file is not an empty one: velk says where it looked.
    {"No_settings_file", "noini\nrate 0\nargs --check\nexit 5\n"
     "err velk: no settings file: velk looked for $DIR/velk.ini (run velk there to make one)\n",
     R"({"mail":false,"error":"settings"})", std::nullopt, std::nullopt},
    {"Line_break_in_password", "user alice\npass a\\r\\nDELE 1\nrate 0\nargs --check\nexit 5\n"
     "err velk: the password in velk.ini holds a line break\n",
     R"({"mail":false,"error":"settings"})", std::nullopt, std::nullopt},
    {"Unknown_option", SETTINGS "args --check --verbose\nexit 5\n"
     "err velk: unknown option --verbose (velk --help lists the options)\n",
     R"({"mail":false,"error":"usage"})", std::nullopt, std::nullopt},
    {"Unknown_option_escaped", SETTINGS "args --check --\x1b[2J\nexit 5\n"
     "err velk: unknown option --\\x1b[2J (velk --help lists the options)\n",
     R"({"mail":false,"error":"usage"})", std::nullopt, std::nullopt},
    {"Json_needs_check", SETTINGS "args /n --json\nexit 5\nerr velk: --json needs --check (velk --help lists the options)\n",
     nullptr, std::nullopt, std::nullopt},
    {"New_only_needs_check", SETTINGS "args --new-only\nexit 5\n"
     "err velk: --new-only needs --check (velk --help lists the options)\n",
     nullptr, std::nullopt, std::nullopt},

    // Hostile text: shown escaped on the terminal, valid JSON with every
    // byte accounted for (controls escaped, bytes that are not UTF-8 as
    // U+FFFD), and the status line remembered byte for byte.
    {"Hostile_status", SETTINGS "args --check\n" LOGIN "> +OK 1 \"q\\\\\\x1b[2J\\x07\\xff\\xc3(\\xc3\\xa9\n< QUIT\nexit 0\n"
     "out +OK 1 \"q\\\\\\x1b[2J\\x07\\xff\\xc3(\xc3\xa9\n",
     R"({"mail":true,"status":"+OK 1 \"q\\\u001b[2J\u0007\ufffd\ufffd(\u00e9"})", std::nullopt,
     "+OK 1 \"q\\\x1b[2J\x07\xff\xc3(\xc3\xa9"},
    {"Hostile_refusal", SETTINGS "args --check\nconn\n> +OK\n< USER alice\n"
     "> -ERR \\t\\x01\\x7f\\xc2\\x9b31m\\xe2\\x80\\xa8\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xc0\\xaf\\xf0\\x9f\\x93\\xac\\\"}\\r!\n"
     "exit 3\nerr velk: USER refused: -ERR \\x09\\x01\\x7f\\xc2\\x9b31m\xe2\x80\xa8"
     "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xc0\\xaf\xf0\x9f\x93\xac\"}\\x0d!\n",
     R"({"mail":false,"error":"user","reply":"-ERR \t\u0001\u007f\u009b31m\u2028\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd📬\"}\r!"})",
     std::nullopt, std::nullopt},

    // Where the line is remembered.
    {"State_in_xdg_home", SETTINGS "args --check\n" LOGIN "> +OK 4 4\n< QUIT\nexit 0\nout +OK 4 4\n",
     R"({"new":false})", "+OK 4 4", "+OK 4 4", HOME_XDG},
    {"Relative_xdg_home_ignored", SETTINGS "args --check\n" LOGIN "> +OK 4 4\n< QUIT\nexit 0\nout +OK 4 4\n",
     R"({"new":false})", "+OK 4 4", "+OK 4 4", HOME_RELATIVE},
    // Nowhere to save it: the answer stands, the reason is said once.
    {"State_not_writable", SETTINGS "args --check\n" LOGIN "> +OK 4 4\n< QUIT\nexit 0\nout +OK 4 4\n"
     "err velk: cannot save the status in $STATE: Not a directory\n",
     R"({"mail":true,"new":true})", std::nullopt, std::nullopt, HOME_BLOCKED},

    // IMAP: STATUS INBOX's unseen messages are mail; new when UIDNEXT grew
    // or UIDVALIDITY changed since the last check; its two numbers are
    // remembered beside POP3's status line, which stays untouched.
    {.name = "Imap_unseen", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN IMAP_STATUS("120", "3", "200", "7")
     "exit 0\nout 3 unseen of 120\n",
     .fields = R"({"mail":true,"new":true,"count":120,"octets":null,"unseen":3,"uidnext":200,"uidvalidity":7,)"
               R"("status":"3 unseen of 120","server":"imap+insecure://$ADDR","port":143,"user":"alice"})",
     .before = "+OK 1 1", .after = "+OK 1 1", .imapAfter = "7 200"},
    {.name = "Imap_all_read", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN IMAP_STATUS("120", "0", "200", "7")
     "exit 1\nout no mail\n",
     .fields = R"({"mail":false,"new":false,"count":120,"unseen":0,"octets":null,"status":""})", .imapAfter = "7 200"},
    {.name = "Imap_seen_before", .script = IMAP_SETTINGS "args --check --new-only\n" IMAP_LOGIN
     IMAP_STATUS("120", "3", "200", "7") "exit 1\nout 3 unseen of 120\n",
     .fields = R"({"mail":true,"new":false,"unseen":3})", .imapBefore = "7 200", .imapAfter = "7 200"},
    {.name = "Imap_uidnext_grew", .script = IMAP_SETTINGS "args --check --new-only\n" IMAP_LOGIN
     IMAP_STATUS("121", "3", "201", "7") "exit 0\nout 3 unseen of 121\n",
     .fields = R"({"mail":true,"new":true,"uidnext":201})", .imapBefore = "7 200", .imapAfter = "7 201"},
    // Mail read elsewhere is never new mail.
    {.name = "Imap_read_elsewhere", .script = IMAP_SETTINGS "args --check --new-only\n" IMAP_LOGIN
     IMAP_STATUS("120", "2", "200", "7") "exit 1\nout 2 unseen of 120\n",
     .fields = R"({"mail":true,"new":false})", .imapBefore = "7 200", .imapAfter = "7 200"},
    {.name = "Imap_new_uidvalidity", .script = IMAP_SETTINGS "args --check --new-only\n" IMAP_LOGIN
     IMAP_STATUS("3", "1", "4", "8") "exit 0\nout 1 unseen of 3\n",
     .fields = R"({"mail":true,"new":true,"uidvalidity":8,"uidnext":4})", .imapBefore = "7 200",
     .imapAfter = "8 4"},
    // A mailbox name sent as a literal, capabilities asked when the
    // greeting has none, unknown untagged responses passed over.
    {.name = "Imap_literal_name_capability_asked", .script = IMAP_SETTINGS "args --check\nconn\n> * OK ready\n"
     "< a1 CAPABILITY\n> * CAPABILITY IMAP4rev1 IDLE\n> a1 OK\n< a2 LOGIN \"alice\" \"s3cret-Pw\"\n> * OK [ALERT] hi\n"
     "> a2 OK\n< a3 STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)\n> * FLAGS (\\\\Seen)\n"
     "> * STATUS {5}\n>> INBOX (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 9)\\r\\n\n> a3 OK\n< a4 LOGOUT\n"
     "exit 0\nout 1 unseen of 2\n",
     .fields = R"({"mail":true,"count":2,"unseen":1})", .imapAfter = "9 3"},

    // How the user name and password are sent: quoted with '"' and '\'
    // escaped; 8-bit bytes as a literal after the server's "+", or at once
    // with LITERAL+; AUTHENTICATE PLAIN where LOGIN is disabled.
    {.name = "Imap_password_quoted", .script = IMAP_SETTINGS_NO_PASS "pass a\"b\\\\c\nargs --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1] ready\n< a1 LOGIN \"alice\" \"a\\\\\"b\\\\\\\\c\"\n> a1 OK\n" IMAP_STATUS_AT("a2", "a3")
     "exit 0\nout 1 unseen of 1\n", .fields = R"({"mail":true})", .imapAfter = "1 2"},
    {.name = "Imap_password_literal", .script = IMAP_SETTINGS_NO_PASS "pass a\"b\\\\c\\xe9\nargs --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1] ready\n< a1 LOGIN \"alice\" {6}\n> + go ahead\n< a\"b\\\\c\\xe9\n> a1 OK\n"
     IMAP_STATUS_AT("a2", "a3") "exit 0\nout 1 unseen of 1\n", .fields = R"({"mail":true})", .imapAfter = "1 2"},
    {.name = "Imap_password_literal_plus", .script = IMAP_SETTINGS_NO_PASS "pass \\xc3\\xa9t\\xc3\\xa9\nargs --check\n"
     "conn\n> * OK [CAPABILITY IMAP4rev1 LITERAL+] ready\n< a1 LOGIN \"alice\" {5+}\n< \\xc3\\xa9t\\xc3\\xa9\n> a1 OK\n"
     IMAP_STATUS_AT("a2", "a3") "exit 0\nout 1 unseen of 1\n", .fields = R"({"mail":true})", .imapAfter = "1 2"},
    {.name = "Imap_literal_refused", .script = IMAP_SETTINGS_NO_PASS "pass \\xe9\nargs --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1] ready\n< a1 LOGIN \"alice\" {1}\n> a1 NO [AUTHENTICATIONFAILED] no\n"
     "exit 3\nerr velk: LOGIN refused: NO [AUTHENTICATIONFAILED] no\n", .fields = R"({"error":"pass"})"},
    {.name = "Imap_authenticate_plain", .script = IMAP_SETTINGS "args --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] ready\n< a1 AUTHENTICATE PLAIN\n> + \n"
     "< AGFsaWNlAHMzY3JldC1Qdw==\n> a1 OK\n" IMAP_STATUS_AT("a2", "a3") "exit 0\nout 1 unseen of 1\n",
     .fields = R"({"mail":true})", .imapAfter = "1 2"},
    {.name = "Imap_authenticate_plain_sasl_ir", .script = IMAP_SETTINGS "args --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN SASL-IR] ready\n"
     "< a1 AUTHENTICATE PLAIN AGFsaWNlAHMzY3JldC1Qdw==\n> a1 OK\n" IMAP_STATUS_AT("a2", "a3")
     "exit 0\nout 1 unseen of 1\n", .fields = R"({"mail":true})", .imapAfter = "1 2"},
    {.name = "Imap_no_way_to_log_in", .script = IMAP_SETTINGS "args --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\nexit 4\n"
     "err velk: LOGIN refused: (the server takes neither LOGIN nor AUTHENTICATE PLAIN)\n",
     .fields = R"({"error":"login"})"},

    // A line break would end LOGIN early and start another command: refused
    // before anything is sent (a NUL cannot be in the settings' texts at all).
    {.name = "Imap_line_break_in_password", .script = IMAP_SETTINGS_NO_PASS "pass a\\r\\nb2 LOGOUT\nargs --check\n"
     "exit 5\nerr velk: the password in velk.ini holds a line break\n", .fields = R"({"error":"settings"})"},
    // The password is never shown, even where a server echoes it.
    {.name = "Imap_echoed_password_masked", .script = IMAP_SETTINGS "args --check\n" IMAP_GREETING
     "< a1 LOGIN \"alice\" \"s3cret-Pw\"\n> a1 NO [AUTHENTICATIONFAILED] no s3cret-Pw here\nexit 3\n"
     "err velk: LOGIN refused: NO [AUTHENTICATIONFAILED] no *** here\n",
     .fields = R"({"error":"pass","reply":"NO [AUTHENTICATIONFAILED] no *** here"})"},
    // ... in every form velk sent it in: AUTHENTICATE PLAIN's base64 (with
    // its padding or without), a quoted string's escapes.
    {.name = "Imap_echoed_plain_masked", .script = IMAP_SETTINGS "args --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN SASL-IR] ready\n"
     "< a1 AUTHENTICATE PLAIN AGFsaWNlAHMzY3JldC1Qdw==\n"
     "> a1 NO [AUTHENTICATIONFAILED] AGFsaWNlAHMzY3JldC1Qdw== or AGFsaWNlAHMzY3JldC1Qdw refused\nexit 3\n"
     "err velk: LOGIN refused: NO [AUTHENTICATIONFAILED] *** or *** refused\n",
     .fields = R"({"error":"pass","reply":"NO [AUTHENTICATIONFAILED] *** or *** refused"})"},
    {.name = "Imap_echoed_plain_continued_masked", .script = IMAP_SETTINGS "args --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] ready\n< a1 AUTHENTICATE PLAIN\n> + \n"
     "< AGFsaWNlAHMzY3JldC1Qdw==\n> a1 BAD not base64: AGFsaWNlAHMzY3JldC1Qdw==\nexit 4\n"
     "err velk: LOGIN refused: BAD not base64: ***\n",
     .fields = R"({"error":"login","reply":"BAD not base64: ***"})"},
    {.name = "Imap_echoed_quoted_masked", .script = IMAP_SETTINGS_NO_PASS "pass a\"b\\\\c\nargs --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1] ready\n< a1 LOGIN \"alice\" \"a\\\\\"b\\\\\\\\c\"\n"
     "> a1 NO [AUTHENTICATIONFAILED] LOGIN \"alice\" \"a\\\\\"b\\\\\\\\c\" or a\"b\\\\c\nexit 3\n"
     "err velk: LOGIN refused: NO [AUTHENTICATIONFAILED] LOGIN \"alice\" \"***\" or ***\n",
     .fields = R"({"error":"pass","reply":"NO [AUTHENTICATIONFAILED] LOGIN \"alice\" \"***\" or ***"})"},

    // Refusals, each with its exit status.
    {.name = "Imap_login_refused", .script = IMAP_SETTINGS "args --check\n" IMAP_GREETING
     "< a1 LOGIN \"alice\" \"s3cret-Pw\"\n> a1 NO [AUTHENTICATIONFAILED] Authentication failed.\nexit 3\n"
     "err velk: LOGIN refused: NO [AUTHENTICATIONFAILED] Authentication failed.\n",
     .fields = R"({"error":"pass","reply":"NO [AUTHENTICATIONFAILED] Authentication failed."})", .before = "+OK 1 1",
     .after = "+OK 1 1", .imapBefore = "7 200", .imapAfter = "7 200"},
    {.name = "Imap_login_bad", .script = IMAP_SETTINGS "args --check\n" IMAP_GREETING
     "< a1 LOGIN \"alice\" \"s3cret-Pw\"\n> a1 BAD syntax\nexit 4\nerr velk: LOGIN refused: BAD syntax\n",
     .fields = R"({"error":"login"})"},
    {.name = "Imap_login_unavailable", .script = IMAP_SETTINGS "args --check\n" IMAP_GREETING
     "< a1 LOGIN \"alice\" \"s3cret-Pw\"\n> a1 NO [UNAVAILABLE] try later\nexit 9\n"
     "err velk: LOGIN refused for now: NO [UNAVAILABLE] try later (a passing fault of the server: try again later)\n",
     .fields = R"({"error":"temporary","step":"pass","reply":"NO [UNAVAILABLE] try later"})"},
    {.name = "Imap_status_inuse", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> a2 NO [INUSE] mailbox in use\nexit 9\n"
     "err velk: STATUS refused for now: NO [INUSE] mailbox in use (the mailbox is in use: try again later)\n",
     .fields = R"({"error":"temporary","step":"status","reply":"NO [INUSE] mailbox in use"})"},
    {.name = "Imap_status_refused", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> a2 NO [NONEXISTENT] no INBOX\nexit 4\nerr velk: STATUS refused: NO [NONEXISTENT] no INBOX\n",
     .fields = R"({"error":"status","reply":"NO [NONEXISTENT] no INBOX"})"},
    {.name = "Imap_status_without_unseen", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> * STATUS INBOX (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 4)\n> a2 OK\nexit 4\n"
     "err velk: STATUS refused: (no STATUS INBOX with MESSAGES, UNSEEN, UIDNEXT and UIDVALIDITY in range)\n",
     .fields = R"({"error":"status"})"},
    // RFC 9051's ranges: UIDNEXT and UIDVALIDITY 1 to 4294967295, MESSAGES
    // and UNSEEN up to it. Out of range is not known: refused, nothing
    // remembered (a UIDNEXT too large would hide every later message).
    {.name = "Imap_status_uidnext_beyond_32_bits", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> * STATUS INBOX (MESSAGES 2 UNSEEN 1 UIDNEXT 4294967296 UIDVALIDITY 4)\n> a2 OK\nexit 4\n"
     "err velk: STATUS refused: (no STATUS INBOX with MESSAGES, UNSEEN, UIDNEXT and UIDVALIDITY in range)\n",
     .fields = R"({"error":"status"})", .imapBefore = "4 3", .imapAfter = "4 3"},
    {.name = "Imap_status_uidvalidity_0", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> * STATUS INBOX (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 0)\n> a2 OK\nexit 4\n"
     "err velk: STATUS refused: (no STATUS INBOX with MESSAGES, UNSEEN, UIDNEXT and UIDVALIDITY in range)\n",
     .fields = R"({"error":"status"})"},
    // (The status line keeps its first 29 characters, as everywhere.)
    {.name = "Imap_status_at_the_limits", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     IMAP_STATUS("4294967295", "4294967295", "4294967295", "1") "exit 0\nout 4294967295 unseen of 42949672\n",
     .fields = R"({"mail":true,"unseen":4294967295,"uidnext":4294967295,"uidvalidity":1})",
     .imapAfter = "1 4294967295"},
    // A remembered UIDNEXT out of range is no UIDNEXT: the mail is new.
    {.name = "Imap_remembered_uidnext_out_of_range", .script = IMAP_SETTINGS "args --check --new-only\n" IMAP_LOGIN
     IMAP_STATUS("3", "1", "4", "7") "exit 0\nout 1 unseen of 3\n",
     .fields = R"({"mail":true,"new":true})", .imapBefore = "7 99999999999", .imapAfter = "7 4"},
    // Another mailbox's STATUS, before or after INBOX's, is not INBOX's:
    // the name is an atom, a quoted string or a literal, INBOX in any case.
    {.name = "Imap_status_of_another_mailbox", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> * STATUS Spam (MESSAGES 9 UNSEEN 9 UIDNEXT 10 UIDVALIDITY 3)\n"
     "> * STATUS inbox (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 4)\n"
     "> * STATUS \"Spam\" (MESSAGES 8 UNSEEN 8 UIDNEXT 10 UIDVALIDITY 3)\n"
     "> * STATUS {4}\n>> Spam (MESSAGES 7 UNSEEN 7 UIDNEXT 10 UIDVALIDITY 3)\\r\\n\n"
     "> * STATUS \"INBOX.Spam\" (MESSAGES 6 UNSEEN 6 UIDNEXT 10 UIDVALIDITY 3)\n"
     "> * STATUS INBOXES (MESSAGES 5 UNSEEN 5 UIDNEXT 10 UIDVALIDITY 3)\n> a2 OK\n< a3 LOGOUT\n"
     "exit 0\nout 1 unseen of 2\n",
     .fields = R"({"mail":true,"count":2,"unseen":1,"uidnext":3,"uidvalidity":4})", .imapAfter = "4 3"},
    {.name = "Imap_status_only_of_another_mailbox", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> * STATUS \"Sent\" (MESSAGES 9 UNSEEN 9 UIDNEXT 10 UIDVALIDITY 3)\n> a2 OK\nexit 4\n"
     "err velk: STATUS refused: (no STATUS INBOX with MESSAGES, UNSEEN, UIDNEXT and UIDVALIDITY in range)\n",
     .fields = R"({"error":"status"})"},
    // The server's reply is shown made visible, never raw on the terminal.
    {.name = "Imap_status_refused_escapes", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> a2 NO \\x1b[2Jgone\\x07\nexit 4\nerr velk: STATUS refused: NO \\x1b[2Jgone\\x07\n",
     .fields = R"({"error":"status","reply":"NO \u001b[2Jgone\u0007"})"},
    // "* BYE" at every step.
    {.name = "Imap_bye_greeting", .script = IMAP_SETTINGS "args --check\nconn\n> * BYE too many connections\n"
     "exit 4\nerr velk: greeting refused: * BYE too many connections\n",
     .fields = R"({"error":"greeting","reply":"* BYE too many connections"})"},
    {.name = "Imap_bye_capability", .script = IMAP_SETTINGS "args --check\nconn\n> * OK ready\n< a1 CAPABILITY\n"
     "> * BYE going away\nexit 4\nerr velk: CAPABILITY refused: * BYE going away\n",
     .fields = R"({"error":"capability"})"},
    {.name = "Imap_bye_login", .script = IMAP_SETTINGS "args --check\n" IMAP_GREETING
     "< a1 LOGIN \"alice\" \"s3cret-Pw\"\n> * BYE going away\nexit 4\nerr velk: LOGIN refused: * BYE going away\n",
     .fields = R"({"error":"login"})"},
    {.name = "Imap_bye_status", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> * BYE going away\nexit 4\nerr velk: STATUS refused: * BYE going away\n", .fields = R"({"error":"status"})"},
    {.name = "Imap_bye_starttls", .script = IMAP_SETTINGS "server imap://$ADDR\nargs --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1 STARTTLS] ready\n< a1 STARTTLS\n> * BYE going away\nexit 2\n"
     "err velk: TLS failed: * BYE going away\n", .fields = R"({"error":"tls"})"},
    // Tags: a tagged answer must carry the command's own tag.
    {.name = "Imap_wrong_tag", .script = IMAP_SETTINGS "args --check\n" IMAP_GREETING
     "< a1 LOGIN \"alice\" \"s3cret-Pw\"\n> a7 OK logged in\nexit 4\n"
     "err velk: LOGIN refused: (a response velk did not ask for: a7 OK logged in)\n", .fields = R"({"error":"login"})"},
    {.name = "Imap_untagged_garbage", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN
     "> OK STATUS done\nexit 4\nerr velk: STATUS refused: (a response velk did not ask for: OK STATUS done)\n",
     .fields = R"({"error":"status"})"},
    {.name = "Imap_closed_before_greeting", .script = IMAP_SETTINGS "args --check\nconn\nclose\nexit 2\n"
     "err velk: greeting failed: (connection closed by the server before its greeting)\n",
     .fields = R"({"mail":false,"error":"noanswer","step":"greeting","reply":null})"},
    {.name = "Imap_closed_at_status", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN "close\nexit 2\n"
     "err velk: STATUS failed: (connection closed by the server)\n",
     .fields = R"({"mail":false,"error":"noanswer","step":"status","reply":null})"},
    {.name = "Imap_missing_tag", .script = IMAP_SETTINGS "rate 1000\nargs --check\n" IMAP_LOGIN
     "> * STATUS INBOX (MESSAGES 2 UNSEEN 1 UIDNEXT 3 UIDVALIDITY 4)\nstall 200\nexit 2\n"
     "err velk: no answer at STATUS: (no answer from the server)\n",
     .fields = R"({"error":"noanswer","step":"status"})"},
    // Untagged responses without end: the connection's time bounds them too.
    {.name = "Imap_untagged_flood", .script = IMAP_SETTINGS "rate 1000\nargs --check\n" IMAP_LOGIN
     "lines 1000 * OK still here\n> * STATUS INBOX (MESSAGES 1 UNSEEN 1 UIDNEXT 2 UIDVALIDITY 1)\n> a2 OK\nexit 2\n"
     "err velk: no answer at STATUS: (no answer from the server)\n",
     .fields = R"({"error":"noanswer","step":"status"})"},
    // What velk will not read: said, and the check ends at once.
    {.name = "Imap_literal_4GiB", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN "> * STATUS {4294967296}\n"
     "exit 4\nerr velk: STATUS refused: (a literal of 4294967296 bytes announced: velk reads at most 8192)\n",
     .fields = R"({"error":"status"})"},
    {.name = "Imap_line_1MiB", .script = IMAP_SETTINGS "args --check\n" IMAP_LOGIN ">> * OK \nflood 1048576\n> \n"
     "exit 4\nerr velk: STATUS refused: (a response longer than 8192 bytes: not read)\n",
     .fields = R"({"error":"status"})"},
    // imap:// logs in only after STARTTLS: refused before anything is sent.
    {.name = "Imap_preauth_on_starttls", .script = IMAP_SETTINGS "server imap://$ADDR\nargs --check\nconn\n"
     "> * PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\nexit 2\n"
     "err velk: TLS failed: (PREAUTH greeting on imap://: logged in before STARTTLS, refused)\n",
     .fields = R"({"error":"tls","port":143})"},
    {.name = "Imap_no_starttls", .script = IMAP_SETTINGS "server imap://$ADDR\nargs --check\nconn\n"
     "> * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nexit 2\nerr velk: TLS failed: (the server offers no STARTTLS)\n",
     .fields = R"({"error":"tls"})"},
    {.name = "Imap_starttls_refused", .script = IMAP_SETTINGS "server imap://$ADDR\nargs --check\nconn\n"
     "> * OK ready\n< a1 CAPABILITY\n> * CAPABILITY IMAP4rev1 STARTTLS\n> a1 OK\n< a2 STARTTLS\n> a2 NO not now\n"
     "exit 2\nerr velk: TLS failed: (STARTTLS refused: NO not now)\n",
     .fields = R"({"error":"tls","reply":"NO not now"})"},
    // PREAUTH where TLS is not asked for: no login, STATUS at once.
    {.name = "Imap_preauth_insecure", .script = IMAP_SETTINGS "args --check\nconn\n"
     "> * PREAUTH [CAPABILITY IMAP4rev1] welcome\n" IMAP_STATUS_AT("a1", "a2") "exit 0\nout 1 unseen of 1\n",
     .fields = R"({"mail":true})", .imapAfter = "1 2"},
};

std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string Show(const std::string &bytes)
{
    std::string s;
    char hex[8];
    for (unsigned char c : bytes)
        if (c >= 0x20 && c < 0x7F && c != '\\')
            s += static_cast<char>(c);
        else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    return s;
}

class CheckOnce : public testing::TestWithParam<Row> {
protected:
    // Runs the row once, with --json or without.
    void Run(bool withJson)
    {
        const Row &row = GetParam();
        if (row.lookup && !g_netnsNote.empty())
            GTEST_SKIP() << "a name lookup or a connection outside a private network could leave this machine: "
                         << g_netnsNote;
        const int index = static_cast<int>(
            std::find_if(std::begin(ROWS), std::end(ROWS), [&](const Row &r) { return r.name == row.name; }) - ROWS);
        const std::string address = LoopbackAddress(130 + index);
        TempDir tmp(std::string("check-") + (withJson ? "json-" : "") + row.name);
        ASSERT_FALSE(tmp.path.empty());
        const std::string dir = tmp.path + "/run", ini = dir + "/velk.ini";
        ASSERT_TRUE(fs::create_directory(dir));

        std::string stateDir = tmp.path + "/home/.local/state/velk";
        VelkOptions o;
        switch (row.home) {
        case HOME_DEFAULT:
            break;
        case HOME_XDG:
            stateDir = tmp.path + "/xdg/velk";
            o.env["XDG_STATE_HOME"] = tmp.path + "/xdg";
            break;
        case HOME_RELATIVE:
            o.env["XDG_STATE_HOME"] = "xdg";
            break;
        case HOME_BLOCKED:
            o.env["XDG_STATE_HOME"] = tmp.path + "/blocked";
            stateDir = tmp.path + "/blocked/velk";
            fs::create_directories(tmp.path + "/blocked");
            std::ofstream(stateDir) << "a file, not a folder\n";
            break;
        }
        const std::string stateKey = StateKey(dir);
        const std::string state = stateDir + "/status-" + stateKey, marks = stateDir + "/imap-" + stateKey;
        if (row.imapBefore) {
            fs::create_directories(stateDir);
            std::ofstream(marks, std::ios::binary) << *row.imapBefore << "\n";
        }
        if (row.before) {
            fs::create_directories(stateDir);
            std::ofstream(state, std::ios::binary) << *row.before << "\n";
            ASSERT_EQ(chmod(state.c_str(), 0600), 0);
        }

        Scenario sc;
        if (row.lookup) {
            // The test's names alone: nothing is asked of a name server.
            std::string why = PrivateFiles(
                {{"/etc/hosts", "127.0.0.1 localhost\n"}, {"/etc/nsswitch.conf", "hosts: files\n"}}, tmp.path);
            if (!why.empty())
                GTEST_SKIP() << why;
        }
        std::string script = Replace(Replace(row.script, "$STATE", state), "$DIR", dir);
        ASSERT_EQ(ParseScenario(script, address, sc), "");
        if (sc.ini) {
            std::ofstream(ini, std::ios::binary) << *sc.ini;
            ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
        }
        Peer peer(address, sc.peerPort, sc.conns, sc.rate > 0 ? sc.rate : 1);
        VELK_LISTEN_OR_SKIP(peer.Start());

        o.dir = dir;
        o.args = sc.args;
        if (withJson)
            o.args.push_back("--json");
        o.rate = sc.rate;
        for (const auto &[k, v] : sc.env)
            o.env[k] = v;
        VelkResult r = RunVelk(o, 20);
        peer.Stop();
        ASSERT_FALSE(r.timedOut) << "velk --check still ran after 20 s";

        EXPECT_EQ(r.status, *sc.exitStatus) << "signal " << r.signal << "; stderr:\n" << r.err;
        EXPECT_EQ(SplitLines(r.err), sc.err);
        if (!withJson) {
            EXPECT_EQ(SplitLines(r.out), sc.out.value_or(std::vector<std::string>{})) << Show(r.out);
        } else {
            ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << Show(r.out);
            json got = json::parse(r.out, nullptr, false);
            ASSERT_FALSE(got.is_discarded()) << "not JSON: " << Show(r.out);
            ASSERT_TRUE(got.is_object());
            EXPECT_TRUE(got["mail"].is_boolean());
            json want = json::parse(Replace(row.fields, "$ADDR", address));
            for (const auto &[key, value] : want.items())
                EXPECT_EQ(got[key], value) << "field " << key << " in " << Show(r.out);
            if (got.contains("error")) {
                EXPECT_EQ(got["mail"], false);
                EXPECT_TRUE(got["message"].is_string());
            }
        }
        EXPECT_EQ(r.out.find(PASSWORD), std::string::npos);
        EXPECT_EQ(r.err.find(PASSWORD), std::string::npos);

        const auto &records = peer.Records();
        if (row.clientHello) {
            ASSERT_EQ(records.size(), 1u);
            ASSERT_FALSE(records[0].lines.empty());
            EXPECT_EQ(records[0].lines[0].substr(0, 2), "\x16\x03") << "no TLS handshake record first";
        }
        for (size_t i = 0; i < sc.conns.size() && !row.clientHello; i++) {
            std::vector<std::string> want;
            for (const auto &st : sc.conns[i].steps)
                if (st.kind == PeerStep::EXPECT)
                    want.push_back(st.text);
            EXPECT_TRUE(records[i].made) << "velk never made connection " << i + 1;
            EXPECT_EQ(records[i].lines, want) << "connection " << i + 1;
        }

        // The settings file is read, never written.
        if (sc.ini) {
            EXPECT_EQ(ReadFile(ini), *sc.ini);
            struct stat st {};
            ASSERT_EQ(stat(ini.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), sc.ini ? 1 : 0);

        bool exists = false;
        std::string saved = ReadFile(state, &exists);
        if (row.home == HOME_BLOCKED) {
            EXPECT_TRUE(fs::is_regular_file(stateDir));
        } else if (!row.after) {
            EXPECT_FALSE(exists) << Show(saved);
        } else {
            EXPECT_EQ(Show(saved), Show(*row.after + "\n"));
            struct stat st {};
            ASSERT_EQ(stat(state.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            // Saving leaves no temporary file beside it.
            EXPECT_EQ(std::distance(fs::directory_iterator(stateDir), fs::directory_iterator()),
                      row.imapAfter ? 2 : 1);
        }
        std::string savedMarks = ReadFile(marks, &exists);
        if (row.imapAfter) {
            EXPECT_EQ(savedMarks, *row.imapAfter + "\n");
        } else if (row.home != HOME_BLOCKED) {
            EXPECT_FALSE(exists) << Show(savedMarks);
        }
        if (row.home == HOME_RELATIVE) {
            EXPECT_FALSE(fs::exists(dir + "/xdg"));
        }
    }
};

class CheckOnceJson : public CheckOnce {};

std::vector<Row> JsonRows()
{
    std::vector<Row> rows;
    for (const Row &r : ROWS)
        if (r.fields)
            rows.push_back(r);
    return rows;
}

std::string RowName(const testing::TestParamInfo<Row> &i)
{
    return i.param.name;
}

TEST_P(CheckOnce, Line)
{
    Run(false);
}

TEST_P(CheckOnceJson, Json)
{
    Run(true);
}

INSTANTIATE_TEST_SUITE_P(Rows, CheckOnce, testing::ValuesIn(ROWS), RowName);
INSTANTIATE_TEST_SUITE_P(Rows, CheckOnceJson, testing::ValuesIn(JsonRows()), RowName);

// Runs of --check --new-only, one after the other, on one or two settings
// files (two folders, as the README sets up two accounts) with one state
// folder: what each remembers is its own.
struct StateRun {
    char account;               // 'a' or 'b': the folder of its settings file
    bool imap;                  // an IMAP server, else POP3
    const char *answer;         // POP3: the STAT reply; IMAP: "MESSAGES m UNSEEN u UIDNEXT n UIDVALIDITY v"
    int exit;                   // 0: new mail, 1: none that is new
    const char *err = nullptr;  // its one line on standard error ($STATE: the state folder; $A: a's key)
};

struct StateFile {
    const char *name;   // in the state folder; $A and $B: the accounts' keys
    const char *bytes;  // nullptr: a folder
};

struct StateCase {
    const char *name;
    std::vector<StateFile> before;
    std::vector<StateRun> runs;
    std::vector<StateFile> after;  // all that is in the state folder after the runs
};

void PrintTo(const StateCase &c, std::ostream *os)
{
    *os << c.name;
}

#define UID_4 "MESSAGES 3 UNSEEN 1 UIDNEXT 4 UIDVALIDITY 7"
#define UID_5 "MESSAGES 4 UNSEEN 2 UIDNEXT 5 UIDVALIDITY 7"

const StateCase STATE_CASES[] = {
    {"Two_pop3_accounts", {},
     {{'a', false, "+OK 2 320", 0}, {'b', false, "+OK 5 900", 0}, {'a', false, "+OK 2 320", 1},
      {'b', false, "+OK 5 900", 1}},
     {{"status-$A", "+OK 2 320\n"}, {"status-$B", "+OK 5 900\n"}}},
    {"Two_imap_accounts", {},
     {{'a', true, UID_4, 0}, {'b', true, "MESSAGES 9 UNSEEN 1 UIDNEXT 9 UIDVALIDITY 8", 0}, {'a', true, UID_4, 1},
      {'b', true, "MESSAGES 9 UNSEEN 1 UIDNEXT 9 UIDVALIDITY 8", 1}},
     {{"imap-$A", "7 4\n"}, {"imap-$B", "8 9\n"}}},
    // After an upgrade the one file of earlier versions stands for the
    // settings file's own until that is saved, and is then taken over.
    {"Old_status_after_upgrade", {{"status", "+OK 2 320\n"}},
     {{'a', false, "+OK 2 320", 1}, {'a', false, "+OK 3 400", 0}, {'a', false, "+OK 3 400", 1}},
     {{"status-$A", "+OK 3 400\n"}}},
    {"Old_imap_after_upgrade", {{"imap", "7 4\n"}, {"status", "+OK 1 1\n"}},
     {{'a', true, UID_4, 1}, {'a', true, UID_5, 0}, {'a', true, UID_5, 1}},
     {{"imap-$A", "7 5\n"}, {"status", "+OK 1 1\n"}}},
    // A broken file of the other protocol is neither said nor in the way.
    {"Broken_status_leaves_imap_alone", {{"status-$A", nullptr}, {"status", nullptr}},
     {{'a', true, UID_4, 0}, {'a', true, UID_4, 1}},
     {{"imap-$A", "7 4\n"}, {"status", nullptr}, {"status-$A", nullptr}}},
    {"Broken_imap_leaves_status_alone", {{"imap-$A", nullptr}, {"imap", nullptr}},
     {{'a', false, "+OK 2 320", 0}, {'a', false, "+OK 2 320", 1}},
     {{"imap", nullptr}, {"imap-$A", nullptr}, {"status-$A", "+OK 2 320\n"}}},
    // The file said is the one read; the old one is not read in its stead.
    {"Broken_own_file_said", {{"status-$A", nullptr}, {"status", "+OK 2 320\n"}},
     {{'a', false, "+OK 2 320", 0, "velk: cannot read $STATE/status-$A: Is a directory"}},
     {{"status", "+OK 2 320\n"}, {"status-$A", nullptr}}},
    {"Broken_own_marks_said", {{"imap-$A", nullptr}},
     {{'a', true, UID_4, 0, "velk: cannot read $STATE/imap-$A: Is a directory"}}, {{"imap-$A", nullptr}}},
};

class CheckOnceState : public testing::TestWithParam<StateCase> {};

TEST_P(CheckOnceState, EachSettingsFileItsOwn)
{
    const StateCase &c = GetParam();
    const int index = static_cast<int>(std::find_if(std::begin(STATE_CASES), std::end(STATE_CASES),
                                                    [&](const StateCase &s) { return s.name == c.name; }) -
                                       STATE_CASES);
    const std::string address = LoopbackAddress(100 + index);
    TempDir tmp(std::string("check-state-") + c.name);
    ASSERT_FALSE(tmp.path.empty());
    const std::string stateDir = tmp.path + "/home/.local/state/velk";
    fs::create_directories(stateDir);
    fs::create_directories(tmp.path + "/a");
    fs::create_directories(tmp.path + "/b");
    const std::string keyA = StateKey(tmp.path + "/a"), keyB = StateKey(tmp.path + "/b");
    ASSERT_NE(keyA, keyB);
    auto named = [&](std::string text) {
        return Replace(Replace(Replace(text, "$STATE", stateDir), "$A", keyA), "$B", keyB);
    };
    for (const StateFile &f : c.before) {
        if (f.bytes)
            std::ofstream(stateDir + "/" + named(f.name), std::ios::binary) << f.bytes;
        else
            fs::create_directory(stateDir + "/" + named(f.name));
    }

    for (size_t i = 0; i < c.runs.size(); i++) {
        const StateRun &run = c.runs[i];
        std::string script = run.imap ? IMAP_SETTINGS "args --check --new-only\n" IMAP_LOGIN "> * STATUS INBOX ("
                                      : SETTINGS "args --check --new-only\n" LOGIN "> ";
        script += run.answer;
        script += run.imap ? ")\n> a2 OK done\n< a3 LOGOUT\n" : "\n< QUIT\n";
        script += "exit " + std::to_string(run.exit) + "\n";
        if (run.err)
            script += "err " + named(run.err) + "\n";
        Scenario sc;
        ASSERT_EQ(ParseScenario(script, address, sc), "");
        const std::string dir = tmp.path + "/" + run.account;
        std::ofstream(dir + "/velk.ini", std::ios::binary) << *sc.ini;
        Peer peer(address, sc.peerPort, sc.conns, 1);
        const std::string listening = peer.Start();
        VELK_LISTEN_OR_SKIP(listening);
        VelkOptions o;
        o.dir = dir;
        o.args = sc.args;
        o.rate = 0;
        VelkResult r = RunVelk(o, 20);
        peer.Stop();
        ASSERT_FALSE(r.timedOut) << "run " << i + 1;
        EXPECT_EQ(r.status, *sc.exitStatus) << "run " << i + 1 << " (" << run.account << ": " << run.answer
                                            << "); stderr:\n" << r.err;
        EXPECT_EQ(SplitLines(r.err), sc.err) << "run " << i + 1;
    }

    std::map<std::string, std::string> got, want;
    for (const auto &e : fs::directory_iterator(stateDir))
        got[e.path().filename().string()] = e.is_directory() ? "(folder)" : Show(ReadFile(e.path().string()));
    for (const StateFile &f : c.after)
        want[named(f.name)] = f.bytes ? Show(f.bytes) : "(folder)";
    EXPECT_EQ(got, want) << "a: " << keyA << ", b: " << keyB;
}

INSTANTIATE_TEST_SUITE_P(State, CheckOnceState, testing::ValuesIn(STATE_CASES),
                         [](const testing::TestParamInfo<StateCase> &i) { return std::string(i.param.name); });

}  // namespace
