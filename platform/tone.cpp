// The sound library is opened on the first tone only: a headless velk that
// never beeps never maps it. The same goes for the maths library, whose sine
// is the tone's only use of it (about 300 KiB resident once mapped).
#include <alsa/asoundlib.h>
#include <cmath>
#include <dlfcn.h>

#include "platform/tone.h"

namespace {

struct Alsa {
    decltype(&snd_pcm_open) open;
    decltype(&snd_pcm_set_params) setParams;
    decltype(&snd_pcm_nonblock) nonblock;
    decltype(&snd_pcm_writei) writei;
    decltype(&snd_pcm_recover) recover;
    decltype(&snd_pcm_drain) drain;
    decltype(&snd_pcm_close) close;
    decltype(&snd_lib_error_set_handler) setErrorHandler;
    double (*sin)(double);
};

Alsa alsa;
int loaded;  // 1 loaded, -1 not to be had

void DropLibraryMessage(const char *, int, const char *, int, const char *, ...) {}

template <typename F>
bool Sym(void *lib, const char *name, F &f)
{
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

int Load()
{
    if (loaded)
        return loaded;
    loaded = -1;
    void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return loaded;
    void *math = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!math) {
        dlclose(lib);
        return loaded;
    }
    if (Sym(lib, "snd_pcm_open", alsa.open) && Sym(lib, "snd_pcm_set_params", alsa.setParams) &&
        Sym(lib, "snd_pcm_nonblock", alsa.nonblock) && Sym(lib, "snd_pcm_writei", alsa.writei) &&
        Sym(lib, "snd_pcm_recover", alsa.recover) && Sym(lib, "snd_pcm_drain", alsa.drain) &&
        Sym(lib, "snd_pcm_close", alsa.close) && Sym(lib, "snd_lib_error_set_handler", alsa.setErrorHandler) &&
        Sym(math, "sin", alsa.sin)) {
        // The library's own complaints (no card, no config) are not ours to print.
        alsa.setErrorHandler(DropLibraryMessage);
        loaded = 1;
    } else {
        dlclose(lib);
        dlclose(math);
    }
    return loaded;
}

constexpr unsigned RATE = 48000;
constexpr unsigned FADE = RATE * 5 / 1000;  // 5 ms each end, so the tone does not click
constexpr unsigned CHUNK = 1024;

}  // namespace

int PlayTone(ULONG hz, ULONG milliseconds)
{
    if (Load() < 0 || hz == 0 || milliseconds == 0)
        return -1;
    snd_pcm_t *pcm;
    // Opened without blocking, so a device held by another program fails at once.
    if (alsa.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return -1;
    if (alsa.nonblock(pcm, 0) < 0 ||
        alsa.setParams(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, RATE, 1, 50000) < 0) {
        alsa.close(pcm);
        return -1;
    }
    const unsigned long total = RATE * milliseconds / 1000;
    const double step = 2.0 * M_PI * static_cast<double>(hz) / RATE;
    short chunk[CHUNK];
    for (unsigned long done = 0; done < total;) {
        unsigned n = total - done < CHUNK ? static_cast<unsigned>(total - done) : CHUNK;
        for (unsigned i = 0; i < n; i++) {
            unsigned long k = done + i;
            double gain = 1.0;
            if (k < FADE)
                gain = static_cast<double>(k) / FADE;
            else if (total - k < FADE)
                gain = static_cast<double>(total - k) / FADE;
            chunk[i] = static_cast<short>(12000.0 * gain * alsa.sin(step * static_cast<double>(k)));
        }
        snd_pcm_sframes_t w = alsa.writei(pcm, chunk, n);
        if (w < 0 && alsa.recover(pcm, static_cast<int>(w), 1) < 0)
            break;
        if (w > 0)
            done += static_cast<unsigned long>(w);
    }
    alsa.drain(pcm);
    alsa.close(pcm);
    return 0;
}
