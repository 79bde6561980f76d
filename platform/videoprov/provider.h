#pragma once
// The chip's IDirectFBVideoProvider on the player, for DirectFB's module loader
// (provider_module.cpp): Probe takes the decoder feed ("/dev/dvb/adapter1/demux0" under any
// box root) and media files; Construct makes the provider. The chip's calls of
// dfb/chip_directfb.h find the player of a provider here.
#include <directfb.h>

extern "C" {
#include <media/idirectfbvideoprovider.h>
}

extern "C" {
DFBResult stb_videoprov_probe(IDirectFBVideoProvider_ProbeContext* ctx);
DFBResult stb_videoprov_construct(IDirectFBVideoProvider* thiz, IDirectFBDataBuffer* buffer, CoreDFB* core);
}

namespace stb::videoprov {
// True for a box path or host path naming the decoder feed.
bool isDecoderFeed(const char* filename);
}
