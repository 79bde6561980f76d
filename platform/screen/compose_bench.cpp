// Composition time per 1280x720 frame: the four layers as a box shows them while watching
// with the menu open (video full screen, a half-transparent OSD, the other two hidden), and
// the worst case of a scaled, half-opaque video under the OSD.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "screen/compose.h"

namespace {

using namespace stb::screen;

LayerFrame frameOf(const std::vector<std::uint32_t>& px, int id, int level, int w, int h) {
    LayerFrame l;
    l.id = id;
    l.level = level;
    l.pixels = reinterpret_cast<const std::uint8_t*>(px.data());
    l.pitch = w * 4;
    l.width = w;
    l.height = h;
    l.source = {0, 0, w, h};
    l.dest = {0, 0, 1280, 720};
    return l;
}

void BM_Compose720p(benchmark::State& state) {
    const bool scaled = state.range(0) != 0;
    const int vw = scaled ? 720 : 1280, vh = scaled ? 576 : 720;
    std::vector<std::uint32_t> video(std::size_t(vw) * vh, 0xFF204080u), osd(1280 * 720, 0x00000000u);
    for (std::size_t i = 0; i < osd.size() / 3; ++i) osd[i] = 0x80FFFFFFu;
    std::vector<LayerFrame> layers{frameOf(video, 2, 3, vw, vh), frameOf(osd, 0, 0, 1280, 720)};
    if (scaled) layers[0].opacity = 0x80;
    Picture out;
    for (auto _ : state) {
        compose(layers, 0, 1280, 720, out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetLabel(scaled ? "576 video scaled, half-opaque, under OSD" : "720p video under OSD");
}
BENCHMARK(BM_Compose720p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A decoder's I420 picture of 720x576 scaled to 1280x720 (argument 0), or of 1280x720 at
// its own size (1), under the OSD.
void BM_Compose720pFromI420(benchmark::State& state) {
    const bool hd = state.range(0) != 0;
    const int vw = hd ? 1280 : 720, vh = hd ? 720 : 576;
    std::vector<std::uint8_t> video(std::size_t(vw) * vh * 3 / 2, 0x80);
    std::vector<std::uint32_t> osd(1280 * 720, 0x00000000u);
    for (std::size_t i = 0; i < osd.size() / 3; ++i) osd[i] = 0x80FFFFFFu;
    LayerFrame v;
    v.id = 2;
    v.level = 3;
    v.pixels = video.data();
    v.pitch = vw;
    v.width = vw;
    v.height = vh;
    v.format = PixelFormat::I420;
    v.source = {0, 0, vw, vh};
    v.dest = {0, 0, 1280, 720};
    std::vector<LayerFrame> layers{v, frameOf(osd, 0, 0, 1280, 720)};
    Picture out;
    for (auto _ : state) {
        compose(layers, 0, 1280, 720, out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetLabel(hd ? "720p picture at its size" : "576 picture scaled");
}
BENCHMARK(BM_Compose720pFromI420)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
