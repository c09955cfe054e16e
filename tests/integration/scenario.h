// One scenario file, parsed (the language is described in scenarios/README.md).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peer.h"

struct Gap {
    size_t from, to;  // connection numbers, from 1
    double min, max;  // velk's seconds
};

struct Scenario {
    std::string name;
    // The settings file written before the run; nullopt: none.
    std::optional<std::string> ini;
    std::string conf;  // velk.conf beside it (mode 0600), its lines; "": none
    int peerPort = 110;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    // velk's clock runs this much faster than the real one. At 100 velk's
    // 30 s wait for an instant reply is 0.3 real s, which a busy machine
    // keeps; a case with long intervals or stalls sets its own.
    double rate = 100;
    std::string server;  // the server named in the settings file
    int stopCount = 0;
    std::string stopLine;
    std::vector<PeerConn> conns;

    std::optional<int> exitStatus;  // nullopt with expectKilled
    bool expectKilled = false;
    std::vector<std::string> err;
    std::optional<std::vector<std::string>> out;
    bool assertRecvErrors = false;
    enum { FILE_UNCHECKED, FILE_SAME, FILE_NONE, FILE_BYTES } fileCheck = FILE_UNCHECKED;
    std::string fileBytes;
    std::optional<unsigned> fileMode;
    std::vector<Gap> gaps;
};

// Parses text; $ADDR stands for address everywhere it may appear. Returns ""
// or "line N: what is wrong".
std::string ParseScenario(const std::string &text, const std::string &address, Scenario &sc);

// C-like escapes: \r \n \t \\ \xNN.
std::string Unescape(const std::string &text);
