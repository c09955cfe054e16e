#include "scenario.h"

#include <cstdlib>
#include <sstream>

#include "tests/lib/settings_file.h"

std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        if (e == 'r')
            out += '\r';
        else if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            out += e;
    }
    return out;
}

static std::string Substitute(std::string text, const std::string &address)
{
    for (size_t at; (at = text.find("$ADDR")) != std::string::npos;)
        text.replace(at, 5, address);
    return text;
}

static const std::map<std::string, unsigned> FLAG_NAMES = {
    {"msgbox", FLAG_MSGBOX}, {"autoexit", FLAG_AUTOEXIT}, {"newonly", FLAG_NEWONLY},   {"errors", FLAG_ERRORS},
    {"quiet", FLAG_QUIET},   {"port109", FLAG_PORT109},   {"altpoint", FLAG_ALTPOINT}, {"querycursor", FLAG_QUERYCURSOR},
};

static std::vector<std::string> Words(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;)
        w.push_back(x);
    return w;
}

std::string ParseScenario(const std::string &text, const std::string &address, Scenario &sc)
{
    std::string server = address, user, pass;
    unsigned flags = FLAG_DEFAULTS, interval = 0;
    bool settings = true, rawIni = false, portGiven = false;
    double closedBefore = 0;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string &why) { return "line " + std::to_string(number) + ": " + why; };
    while (std::getline(in, line)) {
        number++;
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line.erase(0, start);
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        std::vector<std::string> words = Words(rest);
        auto step = [&](PeerStep st) -> std::string {
            if (sc.conns.empty())
                return fail("'" + key + "' before the first 'conn'");
            sc.conns.back().steps.push_back(std::move(st));
            return "";
        };
        std::string err;
        if (key == "server")
            server = Unescape(Substitute(rest, address));
        else if (key == "user")
            user = Unescape(rest);
        else if (key == "pass")
            pass = Unescape(rest);
        else if (key == "flags") {
            flags = 0;
            for (const auto &w : words) {
                if (w.rfind("0x", 0) == 0)
                    flags |= static_cast<unsigned>(std::strtoul(w.c_str(), nullptr, 16));
                else if (FLAG_NAMES.count(w))
                    flags |= FLAG_NAMES.at(w);
                else if (w != "none")
                    return fail("unknown flag " + w);
            }
        } else if (key == "interval")
            interval = static_cast<unsigned>(std::strtoul(rest.c_str(), nullptr, 0));
        else if (key == "ini") {
            rawIni = true;
            sc.ini = Unescape(Substitute(rest, address));
        } else if (key == "conf")
            sc.conf += Unescape(Substitute(rest, address)) + "\n";
        else if (key == "noini")
            settings = false;
        else if (key == "no-netns") {
            // Read by CMakeLists.txt: the scenario also runs as a no_netns.* test.
        } else if (key == "peer-port") {
            sc.peerPort = std::atoi(rest.c_str());
            portGiven = true;
        } else if (key == "args")
            sc.args = words;
        else if (key == "env") {
            if (!rest.empty() && rest[0] == '-')
                sc.env[rest.substr(1)] = std::nullopt;
            else if (size_t eq = rest.find('='); eq != std::string::npos)
                sc.env[rest.substr(0, eq)] = rest.substr(eq + 1);
            else
                return fail("env wants NAME=VALUE or -NAME");
        } else if (key == "rate")
            sc.rate = std::strtod(rest.c_str(), nullptr);
        else if (key == "stop-after") {
            if (words.empty())
                return fail("stop-after wants COUNT LINE");
            sc.stopCount = std::atoi(words[0].c_str());
            sc.stopLine = rest.substr(rest.find(' ') + 1);
        } else if (key == "closed")
            closedBefore = std::strtod(rest.c_str(), nullptr);
        else if (key == "conn") {
            sc.conns.push_back({closedBefore, {}});
            closedBefore = 0;
        } else if (key == ">")
            err = step({PeerStep::SEND, Unescape(rest) + "\r\n", 0, 0});
        else if (key == ">>")
            err = step({PeerStep::SEND, Unescape(rest), 0, 0});
        else if (key == "<")
            err = step({PeerStep::EXPECT, Unescape(rest), 0, 0});
        else if (key == "quiet")
            err = step({PeerStep::QUIET, "", 0, 0});
        else if (key == "stall")
            err = step({PeerStep::STALL, "", std::strtod(rest.c_str(), nullptr), 0});
        else if (key == "drip") {
            if (words.empty())
                return fail("drip wants SECONDS TEXT");
            std::string t = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
            err = step({PeerStep::DRIP, Unescape(t) + "\r\n", std::strtod(words[0].c_str(), nullptr), 0});
        } else if (key == "lines") {
            if (words.empty())
                return fail("lines wants SECONDS TEXT");
            std::string t = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
            err = step({PeerStep::LINES, Unescape(t) + "\r\n", std::strtod(words[0].c_str(), nullptr), 0});
        } else if (key == "flood")
            err = step({PeerStep::FLOOD, "", 0, std::strtoul(rest.c_str(), nullptr, 0)});
        else if (key == "close")
            err = step({PeerStep::CLOSE, "", 0, 0});
        else if (key == "reset")
            err = step({PeerStep::RESET, "", 0, 0});
        else if (key == "exit") {
            if (rest == "killed")
                sc.expectKilled = true;
            else
                sc.exitStatus = std::atoi(rest.c_str());
        } else if (key == "err")
            sc.err.push_back(Substitute(rest, address));
        else if (key == "out") {
            if (!sc.out)
                sc.out.emplace();
            sc.out->push_back(Substitute(rest, address));
        } else if (key == "recv-errors")
            sc.assertRecvErrors = rest == "assert";
        else if (key == "file") {
            if (rest == "same")
                sc.fileCheck = Scenario::FILE_SAME;
            else if (rest == "none")
                sc.fileCheck = Scenario::FILE_NONE;
            else {
                sc.fileCheck = Scenario::FILE_BYTES;
                sc.fileBytes = Unescape(Substitute(rest, address));
            }
        } else if (key == "mode")
            sc.fileMode = static_cast<unsigned>(std::strtoul(rest.c_str(), nullptr, 8));
        else if (key == "gap") {
            if (words.size() != 4)
                return fail("gap wants FROM TO MIN MAX");
            sc.gaps.push_back({std::strtoul(words[0].c_str(), nullptr, 10), std::strtoul(words[1].c_str(), nullptr, 10),
                               std::strtod(words[2].c_str(), nullptr), std::strtod(words[3].c_str(), nullptr)});
        } else
            return fail("unknown keyword '" + key + "'");
        if (!err.empty())
            return err;
    }
    if (!sc.exitStatus && !sc.expectKilled)
        return "no 'exit' line";
    if (settings && !rawIni)
        sc.ini = SettingsBytes(server, user, pass, flags, interval);
    if (!settings)
        sc.ini.reset();
    sc.server = sc.ini ? sc.ini->substr(0, sc.ini->find('|')) : "";
    if (!portGiven && !rawIni && (flags & FLAG_PORT109))
        sc.peerPort = 109;
    if (sc.ini && sc.fileCheck == Scenario::FILE_UNCHECKED)
        sc.fileCheck = Scenario::FILE_SAME;
    return "";
}
