// The tone as the sound library receives it: ALSA's own "file" plugin takes
// the place of a sound card, so the samples can be read back. Each case runs
// in a child process, as the library keeps its configuration once read.
#include <cmath>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/tone.h"

namespace {

struct ToneCase {
    const char *name;
    unsigned long hz, ms;
};

class Tone : public TempDirTest, public ::testing::WithParamInterface<ToneCase> {};

// Plays the tone into path in a child; the child's exit status is PlayTone's result + 1.
int PlayInto(const std::string &dir, const std::string &raw, unsigned long hz, unsigned long ms)
{
    std::string conf = dir + "/asound.conf";
    WriteFile(conf, "pcm.!default { type file slave.pcm { type null } file \"" + raw + "\" format \"raw\" }\n");
    pid_t pid = fork();
    if (pid == 0) {
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        _exit(PlayTone(hz, ms) + 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(Tone, IsASineOfItsPitchAndLengthThatFadesInAndOut)
{
    const ToneCase &c = GetParam();
    std::string raw = dir + "/tone.raw";
    ASSERT_EQ(PlayInto(dir, raw, c.hz, c.ms), 1);
    std::string bytes = ReadFile(raw);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);

    EXPECT_EQ(s.size(), 48000 * c.ms / 1000) << "48 kHz mono, the whole length";
    int crossings = 0, peak = 0;
    for (size_t i = 0; i < s.size(); i++) {
        peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        if (i > 0 && (s[i - 1] < 0) != (s[i] < 0))
            crossings++;
    }
    double expected = 2.0 * static_cast<double>(c.hz * c.ms) / 1000;
    EXPECT_NEAR(crossings, expected, 2 + expected / 100) << "pitch";
    EXPECT_GT(peak, 8000);
    // No click: both ends start from silence.
    ASSERT_GT(s.size(), 4u);
    EXPECT_LT(std::abs(s.front()), 200);
    EXPECT_LT(std::abs(s.back()), 200);
}

INSTANTIATE_TEST_SUITE_P(Tones, Tone,
                         ::testing::Values(ToneCase{"Mail", 420, 200}, ToneCase{"Shutdown", 600, 100},
                                           ToneCase{"CannotStart", 60, 100}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(ToneDevice, NoneOpensMeansSilenceAndMinusOne)
{
    // main() points the library at an empty configuration: no device at all.
    EXPECT_EQ(PlayTone(420, 200), -1);
}

}  // namespace
