// The WAV output: what reaches the outputs, appended to one file, with a header
// rewritten after each write so the file is always readable.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sound/audio_sink.h"

namespace stb::sound {

namespace {

void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

class WavSink final : public AudioSink {
public:
    explicit WavSink(std::FILE* f) : f_(f) { header(); }
    ~WavSink() override {
        header();
        std::fclose(f_);
    }
    bool write(const std::int16_t* frames, std::size_t count) override {
        const std::size_t bytes = count * kOutputChannels * 2;
        // A WAV data chunk holds at most 4 GiB; beyond that the file stops growing.
        if (dataBytes_ + bytes > 0xFFFFFFFFull - 36) return false;
        if (std::fseek(f_, 0, SEEK_END) != 0) return false;
        if (std::fwrite(frames, 1, bytes, f_) != bytes) return false;
        dataBytes_ += bytes;
        header();
        return true;
    }

private:
    void header() {
        unsigned char h[44];
        std::memcpy(h, "RIFF", 4);
        putLe32(h + 4, static_cast<std::uint32_t>(36 + dataBytes_));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        putLe32(h + 16, 16);
        putLe16(h + 20, 1);
        putLe16(h + 22, kOutputChannels);
        putLe32(h + 24, kOutputRate);
        putLe32(h + 28, kOutputRate * kOutputChannels * 2);
        putLe16(h + 32, kOutputChannels * 2);
        putLe16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        putLe32(h + 40, static_cast<std::uint32_t>(dataBytes_));
        std::fseek(f_, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, f_);
        std::fflush(f_);
    }
    std::FILE* f_;
    std::uint64_t dataBytes_ = 0;
};

}  // namespace

std::unique_ptr<AudioSink> openWavSink(const std::string& hostPath) {
    std::FILE* f = std::fopen(hostPath.c_str(), "w+b");
    if (!f) {
        std::fprintf(stderr, "audio out: cannot write %s: %s\n", hostPath.c_str(), std::strerror(errno));
        return nullptr;
    }
    return std::make_unique<WavSink>(f);
}

}  // namespace stb::sound
