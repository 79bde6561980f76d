/*
 * Turns the stored mixer settings into one gain per side and a routing choice, and applies them to
 * the summed sound. apply() calls refresh() once per block, so a change made by another process is
 * heard from the next block on. The control file is parsed again only when its size or
 * modification time differs from the last look.
 */
#include "sound/mix_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "alsa/mixer_controls.h"
#include "boxroot/boxroot.h"

namespace stb::sound {

namespace {
enum Routing { kMono = 0, kStereo = 1, kLeftOnly = 2, kRightOnly = 3 };

// The result is dereferenced directly, so the name and index must be ones findControl() knows.
const alsa::Control& control(const char* name, unsigned index = 0) { return *alsa::findControl(name, index); }
}  // namespace

MixState::MixState() : file_(alsa::stateFile(boxroot::root())) {}

void MixState::refresh() {
    struct stat st {};
    const bool exists = ::stat(file_.c_str(), &st) == 0;
    if (loaded_ && exists && st.st_size == size_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
        st.st_mtim.tv_nsec == mtime_.tv_nsec)
        return;
    // A size of -1 records that the file was absent at the last look; while it stays absent, the
    // values already computed hold.
    if (loaded_ && !exists && size_ == -1) return;
    loaded_ = true;
    size_ = exists ? st.st_size : -1;
    mtime_ = exists ? st.st_mtim : timespec{};

    alsa::Values v = alsa::load(file_);
    const auto& decoder = control("Decoder Playback Volume");
    const auto& scart = control("SCART Playback Volume");
    const auto& amp = control("Output Amplification Playback Volume", 0);
    const auto& balance = control("Decoder Balance Playback Volume");
    const auto dec = v[alsa::keyOf(decoder)];
    const auto sc = v[alsa::keyOf(scart)];
    const auto am = v[alsa::keyOf(amp)];
    const bool on = v[alsa::keyOf(control("Decoder Playback Switch"))][0] != 0;
    // Balance: the middle leaves both sides; towards one end the other side fades out.
    const double b = double(v[alsa::keyOf(balance)][0] - balance.min) / double(balance.max - balance.min);
    // With b = 0.75 the left side gets (1 - 0.75) * 2 = 0.5 and the right stays at 1.
    const double balL = b <= 0.5 ? 1.0 : (1.0 - b) * 2.0;
    const double balR = b >= 0.5 ? 1.0 : b * 2.0;
    // The gains are linear factors, so multiplying them adds their decibels. The one switch value
    // silences both sides.
    gainL_ = on ? alsa::gainOf(decoder, dec[0]) * alsa::gainOf(scart, sc[0]) * alsa::gainOf(amp, am[0]) * balL : 0.0;
    gainR_ = on ? alsa::gainOf(decoder, dec[1]) * alsa::gainOf(scart, sc[1]) * alsa::gainOf(amp, am[1]) * balR : 0.0;
    routing_ = int(v[alsa::keyOf(control("Decoder Routing"))][0]);
}

void MixState::apply(const std::int32_t* in, std::int16_t* out, std::size_t frames) {
    refresh();
    const auto clip = [](double x) {
        // Clamped before rounding, so a loud sum such as 40000 becomes 32767 instead of wrapping
        // round.
        return std::int16_t(std::lround(std::clamp(x, -32768.0, 32767.0)));
    };
    for (std::size_t i = 0; i < frames; ++i) {
        double l = in[2 * i], r = in[2 * i + 1];
        // Routing comes before the gains, so volume and balance still act on each output side.
        // Mono halves the sum: 10000 and 2500 give 6250 on both.
        switch (routing_) {
        case kMono: l = r = (l + r) / 2.0; break;
        case kLeftOnly: r = l; break;
        case kRightOnly: l = r; break;
        default: break;
        }
        out[2 * i] = clip(l * gainL_);
        out[2 * i + 1] = clip(r * gainR_);
    }
}

}  // namespace stb::sound
