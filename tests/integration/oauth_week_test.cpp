// OAuth2 sign-in end to end for a week of watching, compressed as in
// week_test.cpp (libfaketime x3000 on velk's clock, Dovecot and the
// deliveries in real time). Two setups, each signed in with velk --authorize
// and then watched on the log screen, the terminal screen (in tmux) and the
// desktop screen (on an Xvfb of its own), six watchers at once:
//   Outlook-style: the device flow, no client secret, IMAP with IDLE,
//     AUTHENTICATE XOAUTH2;
//   Google-style: the browser flow with PKCE and a loopback redirect (the
//     stand-in browser tests/oauth/bin/xdg-open), a client secret, POP3,
//     AUTH OAUTHBEARER.
// Dovecot checks every token by introspection at the test authorization
// server (tests/oauth/week_authserver.py), where an access token lives an
// hour of velk's time (and a few real seconds more, so that one velk kept
// too long is refused). Every few hours of velk's the IMAP sessions are
// ended, so the IDLE watchers sign in again; every twelve hours a message
// is delivered. Each watcher must tell each message once and nothing else
// (no box, no line about tokens); each sign-in must be renewed once per
// expiry where it was needed, never per check, and no token may reach
// Dovecot once expired.
//
// Both setups name their endpoints as oauth2_provider = custom: the presets
// take no other endpoints, and the real providers are not reachable here.
// velk's waits run in its own time, 3000 times too fast for a real server:
// a wait that ran out on a busy machine is told as such and counted
// (RanOut), never taken for a fault of the sign-in.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dovecot.h"
#include "netns.h"
#include "peer.h"
#include "tests/lib/dovecot_conf.h"
#include "velk_process.h"

namespace fs = std::filesystem;

namespace {

constexpr double RATE = 3000;
constexpr double WEEK = 7 * 24 * 3600.0;  // velk's seconds
constexpr int EXPIRES = 3600;              // an access token's life, velk's seconds
constexpr int RENEW_EARLY = 60;            // velk renews this long before the end (control/oauth.cpp)
constexpr double SLACK = 5;                // real seconds a token stays active past its end
constexpr int ROUNDS = 42;                 // every four hours of velk's: the IMAP sessions ended
constexpr int MAIL_EVERY = 3;              // rounds: a message every twelve hours
constexpr int IMAP_MINUTES = 12, POP3_MINUTES = 11;  // between checks (the settings file holds one less)
constexpr double TELL_LIMIT = 60;          // real seconds for a message to be told on every screen

std::string Shell(const std::string &line, int *status = nullptr)
{
    std::string out;
    FILE *p = popen((line + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int r = pclose(p);
    if (status)
        *status = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    return out;
}

std::string Quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

enum Screen { LOG, TTY, X11 };
const char *const SCREEN_NAMES[] = {"log", "tty", "x11"};

struct Watcher {
    bool google = false;  // else Outlook-style
    Screen screen = LOG;
    std::string dir;
    pid_t pid = -1;
    std::string display;        // X11: ":N"
    pid_t xvfb = -1;
    std::string tmux;           // TTY: the tmux command for its private server
    std::vector<int> told;      // the counts told, in order
    std::vector<std::string> ranOut;  // boxes saying a wait ran out (RanOut)
    std::vector<std::string> others;  // anything else a box said
    bool boxOpen = false;       // TTY, X11: a box read, waiting for it to go
    std::string lastText;       // TTY, X11: the last box's text
    double keyAt = 0;           // TTY, X11: when Enter was last pressed
    std::string Name() const { return std::string(google ? "google" : "outlook") + "/" + SCREEN_NAMES[screen]; }
};

// The count a new-mail text tells ("N unseen of N" for IMAP, "+OK N SIZE"
// for POP3), or -1.
int MailCount(const std::string &text)
{
    size_t at = text.find("You have New Mail!!");
    if (at == std::string::npos)
        return -1;
    size_t pop3 = text.find("+OK ", at), imap = text.find(" unseen of ", at);
    if (imap != std::string::npos) {
        size_t from = imap;
        while (from > at && std::isdigit(static_cast<unsigned char>(text[from - 1])))
            from--;
        return from < imap ? std::atoi(text.c_str() + from) : -1;
    }
    if (pop3 != std::string::npos && std::isdigit(static_cast<unsigned char>(text[pop3 + 4])))
        return std::atoi(text.c_str() + pop3 + 4);
    return -1;
}

// Whether a box says a wait ran out: velk's waits are in its own time, so
// here a reply from Dovecot must come within 10 real ms (30 s of velk's), a
// token request end within 20 (60 s): a busy machine sometimes misses that,
// and velk then says so as it should. These are counted, not failed.
bool RanOut(const std::string &text)
{
    return text.find("no answer from the") != std::string::npos;
}

void Take(Watcher &w, const std::string &text)
{
    int n = MailCount(text);
    if (n >= 0)
        w.told.push_back(n);
    else if (RanOut(text))
        w.ranOut.push_back(text);
    else
        w.others.push_back(text);
}

class OAuthWeek : public DovecotServer {
protected:
    void SetUp() override
    {
        if (access(FAKETIME_LIB, R_OK) != 0)
            GTEST_SKIP() << FAKETIME_LIB << " is missing (Debian package libfaketime)";
        for (const char *tool : {"tmux", "Xvfb", "xdotool", "xwininfo", "curl"})
            if (Shell(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << "no " << tool;
        if (access((fs::path(VELK_BINARY).parent_path() / "velk-x11.so").c_str(), R_OK) != 0)
            GTEST_SKIP() << "velk was built without its desktop screen";
        if (!g_netnsNote.empty())
            GTEST_SKIP() << g_netnsNote << "; the displays and the authorization server need a private network";
        // The authorization server, on loopback in the test's network.
        const std::string portFile = tmp.path + "/authserver.port";
        authserver = fork();
        if (authserver == 0) {
            setpgid(0, 0);
            int fd = open(portFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            // (its complaints of clients that gave up waiting go to a file)
            int said = open((tmp.path + "/authserver.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(said, 2);
            const std::string rate = std::to_string(RATE), expires = std::to_string(EXPIRES),
                              slack = std::to_string(SLACK);
            execl("/usr/bin/python3", "python3", VELK_WEEK_AUTHSERVER, rate.c_str(), expires.c_str(), slack.c_str(),
                  "alice", static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(authserver, 0);
        for (double end = RealNow() + 30; RealNow() < end && ReadFile(portFile).find('\n') == std::string::npos;)
            usleep(10000);
        const std::string said = ReadFile(portFile);
        ASSERT_NE(said.find('\n'), std::string::npos) << "the authorization server did not start";
        base = "http://127.0.0.1:" + said.substr(0, said.find('\n'));
        protocols = "pop3 imap";
        settings = DovecotOAuth2Settings(tmp.path, base);
        ASSERT_FALSE(settings.empty());
        // velk waits 30 s of its clock for a reply, 10 real ms here: login
        // and mail processes started before they are needed and reused, as
        // a busy server runs them, rather than one exec per connection.
        const std::string reused = "  service_count = 0\n  process_min_avail = 4\n";
        listeners = reused;
        imapListeners = reused;
        // (the process title says which IMAP sessions idle: EndImapSessions)
        settings += "verbose_proctitle = yes\nservice pop3 {\n" + reused + "}\nservice imap {\n" + reused +
                    "}\nservice auth {\n  client_limit = 4000\n}\n";
        DovecotServer::SetUp();
    }
    void TearDown() override
    {
        for (Watcher &w : watchers) {
            if (w.pid > 0)
                kill(w.pid, SIGKILL);
            if (!w.tmux.empty())
                Shell(w.tmux + " kill-server");
            if (w.xvfb > 0)
                kill(w.xvfb, SIGKILL);
        }
        if (authserver > 0) {
            kill(-authserver, SIGKILL);
            waitpid(authserver, nullptr, 0);
        }
        DovecotServer::TearDown();
    }

    std::string VelkConf(const Watcher &w) const
    {
        if (w.google)
            return "oauth2_provider = custom\noauth2_client_id = velk-test\noauth2_client_secret = desktop-app-secret\n"
                   "oauth2_authorize_url = " + base + "/authorize\noauth2_token_url = " + base + "/token\n"
                   "oauth2_scope = https://mail.google.com/\nauth = oauthbearer\n";
        return "oauth2_provider = custom\noauth2_client_id = velk-test\noauth2_token_url = " + base +
               "/token\noauth2_device_url = " + base + "/devicecode\n"
               "oauth2_scope = https://outlook.office.com/IMAP.AccessAsUser.All offline_access\nauth = xoauth2\n";
    }

    // The watcher's folder, display and velk --authorize (in real time).
    void Prepare(Watcher &w, const std::string &name = "")
    {
        w.dir = tmp.path + "/" +
                (!name.empty() ? name : (w.google ? "google-" : "outlook-") + std::string(SCREEN_NAMES[w.screen]));
        fs::create_directories(w.dir + "/w");
        fs::create_directories(w.dir + "/state");
        fs::create_directories(w.dir + "/home");
        WriteSettingsFile(w.dir + "/w", SettingsBytes((w.google ? "" : "imap+insecure://") + address, "alice", "",
                                                      FLAG_MSGBOX | FLAG_NEWONLY | FLAG_ERRORS,
                                                      (w.google ? POP3_MINUTES : IMAP_MINUTES) - 1));
        std::ofstream(w.dir + "/w/velk.conf") << VelkConf(w);
        chmod((w.dir + "/w/velk.conf").c_str(), 0600);
        if (w.screen == X11 || w.google) {
            std::string line = "Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp -nolisten unix 3>" +
                               w.dir + "/display 2>" + w.dir + "/xvfb.log </dev/null >/dev/null & echo $!";
            w.xvfb = std::atoi(Shell(line).c_str());
            ASSERT_GT(w.xvfb, 0);
            for (double end = RealNow() + 60; RealNow() < end && ReadFile(w.dir + "/display").empty();)
                usleep(20000);
            std::string d = ReadFile(w.dir + "/display");
            ASSERT_FALSE(d.empty()) << "Xvfb gave no display: " << ReadFile(w.dir + "/xvfb.log");
            w.display = ":" + d.substr(0, d.find('\n'));
        }
        VelkOptions o;
        o.dir = w.dir + "/w";
        o.args = {"--authorize"};
        o.rate = 0;
        o.env["XDG_STATE_HOME"] = w.dir + "/state";
        if (w.google) {
            // The desktop: a display, and the stand-in browser first on the path.
            o.env["DISPLAY"] = w.display;
            o.env["VELK_UI"] = std::nullopt;
            o.env["PATH"] = std::string(VELK_OAUTH_BIN) + ":/usr/bin:/bin";
            o.env["STUB_LOG"] = w.dir + "/xdg-open.log";
        }
        VelkResult r = RunVelk(o, 60);
        ASSERT_EQ(r.status, 0) << w.Name() << " --authorize: " << r.out << r.err;
        EXPECT_NE(r.out.find(w.google ? "signing in in the browser" : "enter the code WDJB-MJHT"), std::string::npos)
            << r.out;
        if (w.screen != X11 && w.xvfb > 0) {  // a display for the sign-in only
            kill(w.xvfb, SIGKILL);
            w.xvfb = -1;
        }
    }

    void Start(Watcher &w)
    {
        VelkOptions o;
        o.dir = w.dir + "/w";
        o.args = {"/n"};
        o.rate = RATE;
        o.env["XDG_STATE_HOME"] = w.dir + "/state";
        const std::string out = w.dir + "/out", err = w.dir + "/err";
        if (w.screen == X11) {
            o.env["VELK_UI"] = "x11";
            o.env["DISPLAY"] = w.display;
            o.env["LSAN_OPTIONS"] = std::string("suppressions=") + VELK_X11_LSAN;
        }
        if (w.screen == LOG) {
            w.pid = SpawnVelk(o, out, err);
            ASSERT_GT(w.pid, 0);
            return;
        }
        if (w.screen == X11) {
            // The desktop screen first asks whether the display answers,
            // for 5 s of velk's clock: 1.7 real ms here, which a busy
            // machine may miss. Started again then, as a user would.
            for (int tries = 0; tries < 60; tries++) {
                w.pid = SpawnVelk(o, out, err);
                ASSERT_GT(w.pid, 0);
                int status = 0;
                for (double end = RealNow() + 30; RealNow() < end; usleep(10000)) {
                    if (!Shell("DISPLAY=" + w.display + " xdotool search --onlyvisible --name '^Ondrel'").empty())
                        return;
                    if (waitpid(w.pid, &status, WNOHANG) == w.pid)
                        break;
                }
                ASSERT_NE(ReadFile(err).find("does not answer"), std::string::npos)
                    << w.Name() << " showed no box: " << ReadFile(err);
                displayRetries++;
            }
            FAIL() << w.Name() << ": the display never answered in time";
        }
        // In a tmux pane: velk's environment as SpawnVelk gives it, the
        // terminal's own TERM, standard error to a file.
        w.tmux = "tmux -L velk-oauthweek-" + std::to_string(getpid()) + "-" + (w.google ? "g" : "o") + " -f /dev/null";
        std::string asan = "verify_asan_link_order=0";
        if (const char *a = std::getenv("ASAN_OPTIONS"))
            asan = std::string(a) + ":" + asan;
        char clock[64];
        std::snprintf(clock, sizeof clock, "+0 x%g", RATE);
        std::ofstream(w.dir + "/run.sh") << "cd " << Quote(o.dir) << " && echo $$ > ../pid && exec env -i"
                                         << " PATH=/usr/bin:/bin HOME=" << Quote(w.dir + "/home")
                                         << " LANG=C.UTF-8 TERM=\"$TERM\" ALSA_CONFIG_PATH=/dev/null"
                                         << " XDG_STATE_HOME=" << Quote(w.dir + "/state")
                                         << " ASAN_OPTIONS=" << Quote(asan) << " LD_PRELOAD=" << FAKETIME_LIB
                                         << " FAKETIME=" << Quote(clock) << " VELK_UI=tty " << Quote(VELK_BINARY)
                                         << " /n 2>" << Quote(err) << "\n";
        int status = -1;
        Shell(w.tmux + " new-session -d -s v -x 80 -y 24 'sh " + w.dir + "/run.sh'", &status);
        ASSERT_EQ(status, 0) << "tmux did not start";
        for (double end = RealNow() + 30; RealNow() < end && ReadFile(w.dir + "/pid").empty();)
            usleep(10000);
        w.pid = std::atoi(ReadFile(w.dir + "/pid").c_str());
        ASSERT_GT(w.pid, 0);
    }

    // Reads what the watcher's screen told since the last look, and
    // dismisses a box as a user would.
    void Look(Watcher &w)
    {
        if (w.screen == LOG) {
            w.told.clear();
            w.others.clear();
            w.ranOut.clear();
            for (const std::string &line : SplitLines(ReadFile(w.dir + "/err")))
                if (line.find("velk: box ") != std::string::npos)
                    Take(w, line);
            return;
        }
        // A key pressed before the box took keys is lost: pressed again
        // after a while, unless what shows is another box by then.
        if (w.screen == TTY) {
            std::string text;
            for (const std::string &line : SplitLines(Shell(w.tmux + " capture-pane -p -t v")))
                if (line.find("\u2502") != std::string::npos || line.find("\u250c") != std::string::npos)
                    text += line + "\n";
            if (text.empty()) {
                w.boxOpen = false;
                return;
            }
            if (w.boxOpen && text == w.lastText && RealNow() - w.keyAt < 2)
                return;
            if (!w.boxOpen || text != w.lastText)
                Take(w, text);
            w.boxOpen = true;
            w.lastText = text;
            w.keyAt = RealNow();
            Shell(w.tmux + " send-keys -t v Enter");
            return;
        }
        const std::string env = "DISPLAY=" + w.display + " ";
        std::string box = Shell(env + "xdotool search --onlyvisible --name '^Ondrel' | head -n1");
        box = box.substr(0, box.find('\n'));
        if (box.empty()) {
            w.boxOpen = false;
            return;
        }
        if (w.boxOpen && RealNow() - w.keyAt < 2)
            return;
        // The box's text, selected and copied as a user would, then Enter.
        std::string geom = Shell(env + "xwininfo -id " + box + " | awk '/Absolute upper-left X/ { x = $NF } "
                                       "/Absolute upper-left Y/ { y = $NF } END { print x + 90, y + 20 }'");
        geom = geom.substr(0, geom.find('\n'));
        // (--sync waits for a move: the pointer is moved off the spot first)
        Shell(env + "xdotool mousemove_relative --sync 5 5 mousemove --sync " + geom + " click 1 key ctrl+a ctrl+c");
        std::string text;
        // A new box's text differs from the last one's, unless two say the
        // same: the clipboard is given a moment to change.
        for (double end = RealNow() + (w.boxOpen ? 0.2 : 5); RealNow() < end; usleep(20000)) {
            text = Shell(env + Quote(VELK_XTOOL) + " get CLIPBOARD");
            if (text != w.lastText && !text.empty())
                break;
        }
        if (!w.boxOpen || (text != w.lastText && !text.empty()))
            Take(w, text.empty() ? "(a box whose text could not be read)" : text);
        w.lastText = text;
        w.boxOpen = true;
        w.keyAt = RealNow();
        Shell(env + "xdotool windowfocus --sync " + box + " key Return");
    }

    // Looks at every screen until done() or limit real seconds passed.
    bool Watch(double limit, const std::function<bool()> &done)
    {
        for (double end = RealNow() + limit; RealNow() < end; usleep(30000)) {
            for (Watcher &w : watchers) {
                const double t0 = RealNow();
                Look(w);
                if (RealNow() - t0 > 1)
                    std::printf("  (a look at %s took %.2f real s)\n", w.Name().c_str(), RealNow() - t0);
                int status = 0;
                if (waitpid(w.pid, &status, WNOHANG) == w.pid) {
                    w.pid = -1;
                    ADD_FAILURE() << w.Name() << " ended: status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                                  << ", signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
                    return false;
                }
            }
            if (done())
                return true;
        }
        return done();
    }
    bool AllTold(int n)
    {
        for (const Watcher &w : watchers)
            if (std::find(w.told.begin(), w.told.end(), n) == w.told.end())
                return false;
        return true;
    }
    std::string Said()
    {
        std::string s;
        for (const Watcher &w : watchers) {
            s += w.Name() + " told:";
            for (int n : w.told)
                s += " " + std::to_string(n);
            for (const std::string &o : w.others)
                s += "\n  and: " + o;
            s += "\n  ran out of time " + std::to_string(w.ranOut.size()) + " times";
            s += "\n  its standard error:\n" + ReadFile(w.dir + "/err") + "\n";
            if (w.screen == TTY)
                s += "  its screen:\n" + Shell(w.tmux + " capture-pane -p -t v") + "\n";
            if (w.screen == X11)
                s += "  its windows: " +
                     Shell("DISPLAY=" + w.display + " sh -c 'for w in $(xdotool search --onlyvisible --name .); do "
                           "xdotool getwindowname $w; done'") +
                     "  the clipboard: " + Shell("DISPLAY=" + w.display + " " + Quote(VELK_XTOOL) + " get CLIPBOARD") +
                     "\n  velk: " + ReadFile("/proc/" + std::to_string(w.pid) + "/stat") + " in " +
                     ReadFile("/proc/" + std::to_string(w.pid) + "/wchan") + "\n";
        }
        return s;
    }
    // Ends the idle IMAP sessions as a server going down does (SIGTERM:
    // BYE); a session in the midst of its login is left alone.
    size_t EndImapSessions()
    {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator("/proc")) {
            std::string comm = ReadFile(e.path().string() + "/comm"), st = ReadFile(e.path().string() + "/stat");
            size_t close = st.rfind(')');
            if (comm != "imap\n" || close == std::string::npos ||
                ReadFile(e.path().string() + "/cmdline").find(" IDLE]") == std::string::npos)
                continue;
            int ppid = 0;
            if (std::sscanf(st.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == server)
                n += kill(std::atoi(e.path().filename().c_str()), SIGTERM) == 0;
        }
        return n;
    }
    nlohmann::json Week()
    {
        return nlohmann::json::parse(Shell("curl -s --max-time 10 " + base + "/week"), nullptr, false);
    }

    pid_t authserver = -1;
    int displayRetries = 0;
    std::string base;
    std::vector<Watcher> watchers;
};

// Under AddressSanitizer a fork takes longer than the 1.7 real ms the
// desktop screen's display check has at this rate (5 s of velk's clock),
// so the desktop watchers run in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool DESKTOP_WATCHERS = false;
#else
constexpr bool DESKTOP_WATCHERS = true;
#endif

TEST_F(OAuthWeek, BothSetupsOnEveryScreen)
{
    if (!DESKTOP_WATCHERS)
        std::printf("oauth week: no desktop watchers in this build: under AddressSanitizer a fork is slower than "
                    "the display check's 1.7 real ms at x%g\n", RATE);
    for (bool google : {false, true})
        for (Screen s : {LOG, TTY, X11}) {
            if (s == X11 && !DESKTOP_WATCHERS)
                continue;
            Watcher w;
            w.google = google;
            w.screen = s;
            watchers.push_back(w);
        }
    // Dovecot's first sign-ins by token (its oauth2 database and HTTP
    // client started) in real time, for a sign-in of no watcher's: sign-in
    // 0. Then sign-in k + 1 at the server is watcher k.
    Watcher warm;
    ASSERT_NO_FATAL_FAILURE(Prepare(warm, "warm-up"));
    for (const char *scheme : {"imap+insecure://", ""}) {
        WriteSettingsFile(warm.dir + "/w", SettingsBytes(scheme + address, "alice", "", FLAG_DEFAULTS, 0));
        std::string conf = VelkConf(warm);
        if (!*scheme)
            conf.replace(conf.find("auth = xoauth2"), 14, "auth = oauthbearer");
        std::ofstream(warm.dir + "/w/velk.conf") << conf;
        VelkOptions o;
        o.dir = warm.dir + "/w";
        o.args = {"--check"};
        o.rate = 0;
        o.env["XDG_STATE_HOME"] = warm.dir + "/state";
        VelkResult r = RunVelk(o, 60);
        ASSERT_EQ(r.status, 0) << "warm-up --check " << scheme << ": " << r.out << r.err << ReadFile(log);
    }
    for (Watcher &w : watchers)
        ASSERT_NO_FATAL_FAILURE(Prepare(w));
    ASSERT_EQ(Week()["signins"].size(), watchers.size() + 1);
    // The desktop watchers first, each until its first box shows, then the
    // others; the week counts from the last start.
    for (Screen s : {X11, TTY, LOG})
        for (Watcher &w : watchers) {
            if (w.screen == s) {
                ASSERT_NO_FATAL_FAILURE(Start(w));
            }
        }
    const double started = RealNow();
    auto day = [&] { return (RealNow() - started) * RATE / 86400; };
    ASSERT_TRUE(Watch(TELL_LIMIT, [&] { return AllTold(2); })) << Said();
    int last = 2;
    size_t ended = 0;
    for (int round = 1; round <= ROUNDS; round++) {
        ASSERT_TRUE(Watch(300, [&] { return day() >= 7.0 * round / (ROUNDS + 1); })) << Said();
        SCOPED_TRACE("round " + std::to_string(round));
        ended += EndImapSessions();
        if (round % MAIL_EVERY == 0) {
            last++;
            Deliver(std::to_string(last) + ".velk",
                    "From: w@example.org\nSubject: " + std::to_string(last) + "\n\nDay " + std::to_string(day()) +
                        ".\n");
            const double delivered = RealNow();
            ASSERT_TRUE(Watch(TELL_LIMIT, [&] { return AllTold(last); })) << "message " << last << "\n" << Said();
            std::printf("  message %d told on every screen in %.2f real s (day %.2f)\n", last, RealNow() - delivered,
                        day());
            std::fflush(stdout);
        }
    }
    ASSERT_TRUE(Watch(300, [&] { return day() >= 7; })) << Said();
    const double realSeconds = RealNow() - started;
    nlohmann::json week = Week();
    for (Watcher &w : watchers) {
        kill(w.pid, SIGTERM);
        waitpid(w.pid, nullptr, 0);  // (a tmux pane's velk is not our child: no wait)
        w.pid = -1;
    }
    std::string said = Said();

    std::vector<int> every;
    for (int n = 2; n <= last; n++)
        every.push_back(n);
    const double minGap = (EXPIRES - RENEW_EARLY) / RATE;
    const size_t mostRenewals = static_cast<size_t>(WEEK / (EXPIRES - RENEW_EARLY)) + 2;
    ASSERT_EQ(week["signins"].size(), watchers.size() + 1) << week.dump();
    size_t renewals = 0;
    std::printf("oauth week: %.0f real s for %.1f days of velk's; %d messages; %zu IMAP sessions ended; "
                "the display asked again %d times\n", realSeconds, realSeconds * RATE / 86400, last - 2, ended,
                displayRetries);
    for (size_t k = 0; k < watchers.size(); k++) {
        const Watcher &w = watchers[k];
        const nlohmann::json &s = week["signins"][k + 1];
        SCOPED_TRACE(w.Name());
        EXPECT_EQ(w.told, every) << "each message told once, in order\n" << said;
        EXPECT_TRUE(w.others.empty()) << "something else told\n" << said;
        const std::string err = ReadFile(w.dir + "/err");
        for (const std::string &line : SplitLines(err)) {
            if (RanOut(line) || line.rfind("Error on socket recv: ", 0) == 0)
                continue;
            for (const char *word : {"token", "Token", "sign in", "authorize", "refused", "invalid"})
                EXPECT_EQ(line.find(word), std::string::npos) << "\"" << word << "\" said:\n" << err;
        }
        // A token request that ran out of time may have been answered all
        // the same: asked again at the next check, it is one more renewal.
        size_t tokenRanOut = 0;
        for (const std::string &t : w.ranOut)
            tokenRanOut += t.find("authorization server") != std::string::npos;
        const size_t n = s["renewals"], seen = s["introspections"];
        renewals += n;
        EXPECT_EQ(s["inactive"], 0) << "a token used after its end: " << s.dump();
        EXPECT_EQ(s["refused"], 0) << s.dump();
        EXPECT_LE(n, mostRenewals + tokenRanOut) << s.dump();
        size_t early = 0;
        for (double gap : s["gaps"])
            early += gap < minGap * 0.98;
        EXPECT_LE(early, tokenRanOut) << "renewed before the token was near its end: " << s.dump();
        if (w.google) {
            // A sign-in per check, a renewal per hour of velk's.
            EXPECT_GE(n, static_cast<size_t>(WEEK / (EXPIRES + POP3_MINUTES * 60)) - 3) << s.dump();
            EXPECT_GT(seen, 4 * n) << "a renewal per check, not per expiry: " << s.dump();
        } else {
            // A sign-in per session: each after the last ended, hours later.
            EXPECT_GE(n, static_cast<size_t>(ROUNDS) / 2) << s.dump();
            EXPECT_LE(n, seen + tokenRanOut) << s.dump();
        }
        double shortest = 0;
        for (double gap : s["gaps"])
            shortest = shortest == 0 || gap < shortest ? gap : shortest;
        std::printf("  %s: %zu messages told; %zu renewals (shortest %.2f real s apart), %zu sign-ins at Dovecot; "
                    "ran out of time: %zu receives, %zu checks told, %zu of them token requests\n",
                    w.Name().c_str(), w.told.size(), n, shortest, seen, Count(err, "Error on socket recv"),
                    w.ranOut.size(), tokenRanOut);
    }
    // Every token request is a sign-in (the device flow's one poll, the
    // browser flow's code) or a renewal counted above.
    EXPECT_EQ(week["tokens"], renewals + week["signins"][0]["renewals"].get<size_t>() + watchers.size() + 1)
        << week.dump();
    EXPECT_EQ(Count(ReadFile(log), "auth failed"), 0u) << ReadFile(log);
    RecordProperty("real_seconds", static_cast<int>(realSeconds));
}

}  // namespace
