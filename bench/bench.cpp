// velk_bench: one check against the protocol floor, and the line reader
// against a memchr scan. Google Benchmark's own output goes to standard error;
// standard output gets the summary table (medians over the repetitions).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor.h"
#include "bench/lines.h"
#include "bench/peer.h"
#include "bench/table.h"
#include "bench/tls.h"

namespace {

// Shared by the benchmark functions and main: main starts the peers and opens the stream before
// any benchmark runs, and closes them after the last one. A null tlsPeer.tls means there is no TLS
// side, and both the TLS benchmarks and the cleanup test it.
Peer peer, tlsPeer;
LineStream stream;

// The peer and the checking thread each on a CPU of their own (the last two
// this process may use), so the scheduler's choices do not move the figures.
// Returns the CPUs used, or "" when there are not two.
std::string Pin()
{
    cpu_set_t allowed;
    // With fewer than two CPUs nothing is pinned at all, and main reports the empty string as
    // "threads not pinned".
    if (sched_getaffinity(0, sizeof allowed, &allowed) < 0 || CPU_COUNT(&allowed) < 2)
        return "";
    int cpus[2], n = 0;
    // Counts down from the highest CPU number, so with CPUs 0 to 7 allowed cpus becomes {7, 6}:
    // the peers go on 7 and the checks on 6.
    for (int c = CPU_SETSIZE - 1; c >= 0 && n < 2; c--)
        if (CPU_ISSET(c, &allowed))
            cpus[n++] = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    pthread_setaffinity_np(peer.thread.native_handle(), sizeof one, &one);
    // The TLS peer may never have been started, and a thread that is not joinable has no handle to
    // pin. Both peers can share a CPU because the benchmarks run one after another.
    if (tlsPeer.thread.joinable())
        pthread_setaffinity_np(tlsPeer.thread.native_handle(), sizeof one, &one);
    CPU_ZERO(&one);
    CPU_SET(cpus[1], &one);
    // Pins the caller, so Pin has to be called from the thread that later runs the benchmarks, and
    // only after the peers' threads exist.
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    return "peer on CPU " + std::to_string(cpus[0]) + ", checks on CPU " + std::to_string(cpus[1]);
}

// Checks the peer saw every check of the run end at QUIT and the client's close.
void Verify(benchmark::State &state, long checksBefore, long brokenBefore, Peer &p = peer)
{
    // The peer's counters run on across benchmarks and repetitions, so the target is relative: 120
    // checks before and 500 iterations give 620.
    long want = checksBefore + static_cast<long>(state.iterations());
    // The peer counts in its own thread and can lag behind the client's last close, so it gets up
    // to 1000 sleeps of 1 ms to catch up.
    for (int i = 0; i < 1000 && p.checks.load() < want; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The count must match exactly, so a surplus check fails the run just as a lost one does, and
    // so does any newly broken one.
    if (p.checks.load() != want || p.broken.load() != brokenBefore)
        state.SkipWithError("the peer did not see every check through to QUIT");
}

void BM_CheckVelk(benchmark::State &state)
{
    // Done once, outside the timed loop, so the figures hold only Socket and RunCheck.
    PrepareVelkCheck();
    long c = peer.checks.load(), b = peer.broken.load();
    for (auto _ : state)
        VelkCheck(peer.port);
    Verify(state, c, b);
}

void BM_CheckFloor(benchmark::State &state)
{
    long c = peer.checks.load(), b = peer.broken.load();
    // Keeps the compiler from treating the unused result as a reason to drop work.
    for (auto _ : state)
        benchmark::DoNotOptimize(FloorCheck(peer.port));
    Verify(state, c, b);
}

void BM_CheckVelkTls(benchmark::State &state)
{
    // A run skipped with an error is ignored by Collector, so Rows finds no figures for this name
    // and leaves out the whole pop3s pair.
    if (!tlsPeer.tls)
        return state.SkipWithError("no TLS peer");
    PrepareVelkCheck();
    long c = tlsPeer.checks.load(), b = tlsPeer.broken.load();
    for (auto _ : state)
        VelkTlsCheck(tlsPeer.port);
    Verify(state, c, b, tlsPeer);
}

void BM_CheckFloorTls(benchmark::State &state)
{
    if (!tlsPeer.tls)
        return state.SkipWithError("no TLS peer");
    long c = tlsPeer.checks.load(), b = tlsPeer.broken.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(TlsFloorCheck(tlsPeer.port));
    Verify(state, c, b, tlsPeer);
}

// Reads the whole stream from its socket with drain; the refill is not timed.
void LinesFromSocket(benchmark::State &state, size_t (*drain)(LineStream &), const char *lost)
{
    for (auto _ : state) {
        state.PauseTiming();
        if (Refill(stream) < 0)
            state.SkipWithError("cannot refill the stream");
        state.ResumeTiming();
        // The count is compared on each pass, so a reader that drops lines ends in an error
        // instead of a better speed.
        if (drain(stream) != stream.lines)
            state.SkipWithError(lost);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}

void BM_LinesSockGets(benchmark::State &state)
{
    LinesFromSocket(state, DrainWithSockGets, "SockGets lost lines");
}

void BM_LinesMemchr(benchmark::State &state)
{
    // The scan works on the bytes in memory and consumes nothing, so unlike the socket readers it
    // needs no refill between passes.
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanWithMemchr(stream));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}

void BM_LinesRecvMemchr(benchmark::State &state)
{
    LinesFromSocket(state, DrainWithRecvMemchr, "recv lost lines");
}

// A check spends much of its time blocked on the peer. Wall time therefore decides how many
// iterations fill the minimum time; CPU time would ask for far more. The line readers below keep
// the default, CPU time.
BENCHMARK(BM_CheckVelk)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckVelkTls)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckFloorTls)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinesSockGets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinesMemchr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinesRecvMemchr)->Unit(benchmark::kMicrosecond);

// The three vectors grow together, one entry for each repetition kept. The check benchmarks get an
// mbs entry too, but Rows reads it only for the line readers.
struct Figures {
    std::vector<double> wall, cpu, mbs;  // per iteration: seconds; MB/s of wall time
};

// Sorts its own copy, so the caller's order stays. Nine repetitions give the fifth value (index
// 4); an even count gives the upper of the two middle ones, as index 2 of 4. Empty input gives 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Forwards to the console reporter and keeps the figures of each repetition.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Figures> figures;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // With repetitions the library also reports aggregates such as mean and deviation;
            // they are not measurements and would distort the medians. Zero iterations would
            // divide by zero below.
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0)
                continue;
            // The bare function name has no suffix such as "/real_time", so all repetitions gather
            // under the key that Rows looks up.
            Figures &f = figures[r.run_name.function_name];
            double n = static_cast<double>(r.iterations);
            // The accumulated times cover the whole repetition: 0.1 s over 2000 iterations is
            // 0.00005 s, which Rows shows as 50 µs.
            f.wall.push_back(r.real_accumulated_time / n);
            f.cpu.push_back(r.cpu_accumulated_time / n);
            // Decimal megabytes: 160000 bytes in 0.0001 s come to 1600 MB/s.
            f.mbs.push_back(static_cast<double>(stream.bytes.size()) / (r.real_accumulated_time / n) / 1e6);
        }
    }
};

// The format must hold exactly one conversion for a double. A result over 63 characters is cut
// off, not overrun.
std::string Fmt(const char *format, double v)
{
    char s[64];
    std::snprintf(s, sizeof s, format, v);
    return s;
}

void Rows(Collector &c)
{
    // count comes first because operator[] would insert an empty entry for a name that never ran.
    auto has = [&](const char *name) { return c.figures.count(name) && !c.figures[name].wall.empty(); };
    // A pair needs both sides, so a command-line filter that runs only one of them prints no row.
    // The ratio is velk over reference, lower being better: 52 µs against 50 µs is 1.04 and meets
    // 1.05.
    if (has("BM_CheckVelk") && has("BM_CheckFloor")) {
        Figures &v = c.figures["BM_CheckVelk"], &f = c.figures["BM_CheckFloor"];
        double vw = Median(v.wall) * 1e6, fw = Median(f.wall) * 1e6;
        double vc = Median(v.cpu) * 1e6, fc = Median(f.cpu) * 1e6;
        TableRow("One check, wall time (velk: Socket + RunCheck; reference: raw five exchanges)",
                 Fmt("%.1f µs", vw).c_str(), Fmt("%.1f µs", fw).c_str(), Fmt("%.3f×", vw / fw).c_str(), "≤ 1.05×",
                 vw / fw <= 1.05 ? "yes" : "no");
        TableRow("One check, CPU time of the checking thread", Fmt("%.1f µs", vc).c_str(),
                 Fmt("%.1f µs", fc).c_str(), Fmt("%.3f×", vc / fc).c_str(), "≤ 1.2×", vc / fc <= 1.2 ? "yes" : "no");
    }
    if (has("BM_CheckVelkTls") && has("BM_CheckFloorTls")) {
        Figures &v = c.figures["BM_CheckVelkTls"], &f = c.figures["BM_CheckFloorTls"];
        double vw = Median(v.wall) * 1e6, fw = Median(f.wall) * 1e6;
        double vc = Median(v.cpu) * 1e6, fc = Median(f.cpu) * 1e6;
        TableRow("One pop3s check, wall time (velk: Socket + RunCheck over TLS 1.3; reference: minimal OpenSSL "
                 "client, same checks of the certificate, same five exchanges)",
                 Fmt("%.1f µs", vw).c_str(), Fmt("%.1f µs", fw).c_str(), Fmt("%.3f×", vw / fw).c_str(), "≤ 1.1×",
                 vw / fw <= 1.1 ? "yes" : "no");
        TableRow("One pop3s check, CPU time of the checking thread", Fmt("%.1f µs", vc).c_str(),
                 Fmt("%.1f µs", fc).c_str(), Fmt("%.3f×", vc / fc).c_str(), "≤ 1.1×", vc / fc <= 1.1 ? "yes" : "no");
    }
    // These are speeds, not times, so a higher ratio is better and the goal is a lower bound.
    if (has("BM_LinesSockGets") && has("BM_LinesMemchr")) {
        double s = Median(c.figures["BM_LinesSockGets"].mbs), m = Median(c.figures["BM_LinesMemchr"].mbs);
        TableRow("Line reader, 80-byte CR LF lines (velk: SockGets from a socket pair; reference: memchr in memory)",
                 Fmt("%.0f MB/s", s).c_str(), Fmt("%.0f MB/s", m).c_str(), Fmt("%.3f×", s / m).c_str(), "≥ 0.5×",
                 s / m >= 0.5 ? "yes" : "no");
        if (has("BM_LinesRecvMemchr")) {
            double r = Median(c.figures["BM_LinesRecvMemchr"].mbs);
            TableRow("Line reader against its socket floor (reference: recv into the same buffer + memchr)",
                     Fmt("%.0f MB/s", s).c_str(), Fmt("%.0f MB/s", r).c_str(), Fmt("%.3f×", s / r).c_str(), "—",
                     "—");
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Defaults that keep the whole run to seconds; the command line overrides them.
    std::vector<char *> args = {argv[0]};
    // Repetitions in random order, so no benchmark always runs first or last.
    std::string reps = "--benchmark_repetitions=9", minTime = "--benchmark_min_time=0.1",
                mix = "--benchmark_enable_random_interleaving=true";
    // The library gets pointers into these strings, which live until main returns. They stand
    // before the user's arguments because the last setting of a flag wins.
    args.push_back(reps.data());
    args.push_back(minTime.data());
    args.push_back(mix.data());
    bool pin = true;
    for (int i = 1; i < argc; i++) {
        // Kept from the library, which would report it as unrecognized and end the run.
        if (std::strcmp(argv[i], "--no-pin") == 0)
            pin = false;
        else
            args.push_back(argv[i]);
    }
    // Initialize removes the flags it knows and lowers n; whatever is then left besides the
    // program name is an error.
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    if (StartPeer(peer, "127.0.0.1", 0) < 0) {
        std::perror("velk_bench: cannot listen on 127.0.0.1");
        return 1;
    }
    // The TLS peer's certificate is the trust store of both TLS clients.
    char certDir[] = "/tmp/velk-bench-XXXXXX";
    // mkdtemp replaces the X's inside certDir itself, so the same array later names the folder to
    // remove. An empty certPath stands for failure and skips both the TLS setup and the cleanup.
    std::string certPath = mkdtemp(certDir) ? std::string(certDir) + "/cert.pem" : "";
    if (!certPath.empty() && (tlsPeer.tls = MakeTlsServer(certPath)) != nullptr) {
        setenv("SSL_CERT_FILE", certPath.c_str(), 1);
        unsetenv("SSL_CERT_DIR");
        if (StartPeer(tlsPeer, "127.0.0.1", 0) < 0)
            tlsPeer.tls = nullptr;
    }
    if (!tlsPeer.tls)
        std::fprintf(stderr, "velk_bench: no TLS peer; the pop3s rows are left out\n");
    if (OpenLineStream(stream, 2048) < 0) {
        std::perror("velk_bench: cannot open the line stream");
        return 1;
    }
    std::string pinned = pin ? Pin() : "";
    std::fprintf(stderr, "velk_bench: %s\n", pinned.empty() ? "threads not pinned" : pinned.c_str());
    Collector collector;
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    StopPeer(peer);
    // The peer is stopped before its TLS server object is freed, since it may use that object
    // until then.
    if (tlsPeer.tls) {
        StopPeer(tlsPeer);
        FreeTlsServer(tlsPeer.tls);
    }
    // The file goes first because rmdir removes only an empty folder.
    if (!certPath.empty()) {
        unlink(certPath.c_str());
        rmdir(certDir);
    }
    CloseLineStream(stream);

    TableHeader();
    Rows(collector);
    return 0;
}
