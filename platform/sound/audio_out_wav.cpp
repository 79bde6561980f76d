// The plain WAV output: what reaches the outputs, appended to one file, with a header
// rewritten after each write so the file is always readable. The mixer's state is applied
// by the sound stand-in once it exists; until then the PCM is written as it is.
#include "sound/audio_out.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "boxroot/boxroot.h"

namespace stb::sound {

namespace {

void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

class WavOut final : public AudioOut {
public:
    WavOut(std::FILE* f, int rate, int channels) : f_(f), rate_(rate), channels_(channels) { header(); }
    ~WavOut() override {
        header();
        std::fclose(f_);
    }
    bool write(const std::int16_t* frames, std::size_t count) override {
        const std::size_t bytes = count * static_cast<std::size_t>(channels_) * 2;
        if (std::fseek(f_, 0, SEEK_END) != 0) return false;
        if (std::fwrite(frames, 1, bytes, f_) != bytes) return false;
        dataBytes_ += bytes;
        header();
        return true;
    }
    void flush() override {}

private:
    void header() {
        unsigned char h[44];
        std::memcpy(h, "RIFF", 4);
        putLe32(h + 4, static_cast<std::uint32_t>(36 + dataBytes_));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        putLe32(h + 16, 16);
        putLe16(h + 20, 1);
        putLe16(h + 22, static_cast<std::uint16_t>(channels_));
        putLe32(h + 24, static_cast<std::uint32_t>(rate_));
        putLe32(h + 28, static_cast<std::uint32_t>(rate_ * channels_ * 2));
        putLe16(h + 32, static_cast<std::uint16_t>(channels_ * 2));
        putLe16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        putLe32(h + 40, static_cast<std::uint32_t>(dataBytes_));
        std::fseek(f_, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, f_);
        std::fflush(f_);
    }
    std::FILE* f_;
    int rate_;
    int channels_;
    std::uint64_t dataBytes_ = 0;
};

}  // namespace

const char* wavBoxPath() { return "/sim/audio/out.wav"; }

std::unique_ptr<AudioOut> openAudioOut(int sampleRate, int channels) {
    if (sampleRate <= 0 || (channels != 1 && channels != 2)) {
        std::fprintf(stderr, "audio out: unsupported format %d Hz, %d channels\n", sampleRate, channels);
        return nullptr;
    }
    const std::string dir = boxroot::path("/sim/audio");
    ::mkdir(boxroot::path("/sim").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    const std::string file = boxroot::path(wavBoxPath());
    std::FILE* f = std::fopen(file.c_str(), "w+b");
    if (!f) {
        std::fprintf(stderr, "audio out: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
        return nullptr;
    }
    return std::make_unique<WavOut>(f, sampleRate, channels);
}

}  // namespace stb::sound
