// Shared helpers of the unit tests: a throw-away working directory, a
// capture of standard error, a snapshot of the settings record, and a
// scripted server on a port of 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

struct ProtocolOps;

// Every test runs in a fresh directory of its own; the settings file is
// "velk.ini" relative to it.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir;  // absolute

private:
    int oldCwd = -1;
};

// Catches what is written on descriptor 2 (the log screen, and the
// watcher's "Error on socket recv" lines) between Start and Stop.
class StderrCapture {
public:
    void Start();
    std::string Stop();
    ~StderrCapture();

private:
    int saved = -1;
    int file = -1;
};

// The lines of text that start with "velk: ", without that prefix.
std::vector<std::string> VelkLines(const std::string &text);

// Writes bytes to path, replacing it.
void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);

// Puts the socket layer back as a fresh process has it: no connection, the
// read-ahead empty.
void ResetReadAhead();

// A socket bound to a free port of 127.0.0.1 (in port), listening or not;
// -1 when none could be had.
int Bound(bool listening, int &port);

// A check on a real connection from Socket against a scripted peer on a
// port of 127.0.0.1: the user "ann" with the password "pw", errors not
// reported.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Connects to scheme (with "127.0.0.1:port" after it), and the peer
    // sends script from a thread of its own (a script may be more than the
    // buffers hold), then shuts its sending side; with more, the script is
    // written whole before this returns and the side stays open for Send.
    int Connect(const std::string &scheme, const std::string &script, bool more = false);
    // Writes all of text to fd; false when it could not.
    static bool Write(int fd, const std::string &text);
    void Send(const std::string &text) { Write(peer, text); }
    void Join();
    // The peer's end of a finished check, for the next one.
    void Hang();
    // What velk has sent so far, without waiting.
    const std::string &SentNow();
    // What velk sent, up to its end of the connection.
    std::string Sent();
    // Calls pushRead as the wait between checks would (when the descriptor
    // is readable, or at the time pushDue asks for) until it tells
    // something, done (if given) says enough, or 10 s went by; what it told last.
    int ReadUntil(int s, const ProtocolOps *ops, const std::function<bool()> &done = nullptr);

    int listener = -1, peer = -1, port = 0;
    std::string sent;
    std::thread writer;
};

// Every field of the settings record.
struct Record {
    std::string server, user, pass;
    int port, time;
    int showMsgBox, enableEnd, showNewOnly, reportErrors, quiet, altPoint, queryCursor;
    bool operator==(const Record &) const = default;
};
Record Snapshot();
void Apply(const Record &r);
// The record DefaultSettings gives, with the texts and flag bits given.
Record WithFlags(std::string server, std::string user, std::string pass, unsigned flags, int time);
std::ostream &operator<<(std::ostream &os, const Record &r);

namespace {
// Prints a case of a table by its name in test output.
template <typename T>
    requires requires(const T &t) { t.name; }
void PrintTo(const T &t, std::ostream *os)
{
    *os << t.name;
}
}  // namespace

// Names the cases of a parameterised test by the name field of each case.
struct ByName {
    template <typename P>
    std::string operator()(const ::testing::TestParamInfo<P> &p) const
    {
        return p.param.name;
    }
};
