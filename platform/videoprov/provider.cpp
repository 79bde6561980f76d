/*
 * Adapts the player to DirectFB's video provider interface. The probe accepts the decoder feed's
 * source name or a media file, and the construct call creates a Provider with its Player,
 * registers it under the interface pointer and fills in the method table. Application calls look
 * the Provider up in that registry and mostly pass on to the Player. In the other direction the
 * Player's threads call back through Host to post events and to fit, lock and show the
 * destination. One mutex guards the event buffers and another the destination, so an event can be
 * posted while a picture is being drawn.
 */
#include "videoprov/provider.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <direct/interface.h>
#include <input/idirectfbinputbuffer.h>
#include <media/idirectfbdatabuffer.h>
}

#include "boxroot/boxroot.h"
#include "dfb/chip_directfb.h"
#include "videoprov/feed_hub.h"
#include "videoprov/layer_surface.h"
#include "videoprov/player.h"

namespace stb::videoprov {

namespace {

// One provider: the player, its event buffers and its destination.
class Provider final : public Host {
public:
    explicit Provider(IDirectFBVideoProvider* thiz) : thiz_(thiz) {}
    // The order matters. The feed lets go of the player first, then the player is destroyed, and
    // only then are the buffers and the destination released, because the player calls back into
    // this object for as long as it lives. The player also goes before mutex_ is taken: a thread
    // of its own that is posting an event needs that mutex to finish.
    ~Provider() override {
        if (player && player->isFeed()) detachFeed(player.get());
        player.reset();
        std::lock_guard<std::mutex> l(mutex_);
        for (auto* b : buffers_) b->Release(b);
        if (dest_) dest_->Release(dest_);
    }

    // An event type is one bit of the mask, and a masked event is dropped, not kept for later.
    // Each attached buffer gets its own post of the same event, under the mutex, so a buffer
    // cannot be detached and released halfway through the loop.
    void post(unsigned type, DFBVideoProviderEventDataSubType dataType, const int data[4]) override {
        std::lock_guard<std::mutex> l(mutex_);
        if (!(mask_ & type)) return;
        DFBEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.videoprovider.clazz = DFEC_VIDEOPROVIDER;
        std::memcpy(&ev.videoprovider.type, &type, sizeof type);  // the chip's types lie outside the enum
        ev.videoprovider.data_type = dataType;
        std::memcpy(ev.videoprovider.data, data, sizeof ev.videoprovider.data);
        for (auto* b : buffers_) b->PostEvent(b, &ev);
    }

    // A video layer's own surface keeps the decoder's YUV at the picture's size: the layer
    // scales and converts it once, when the screen is composed. 4:2:0 chroma covers pairs of
    // pixels, so an odd picture size is drawn one pixel smaller. Any other destination gets
    // each picture drawn to its own size and format.
    void fitTarget(int width, int height) override {
        std::lock_guard<std::mutex> l(destMutex_);
        IDirectFBSurface* s = dest_;
        const int w = width & ~1, h = height & ~1;
        // A destination with a rectangle keeps its size and format, since the picture fills only a
        // part of it. A picture below 2 x 2 has no whole chroma pair left after rounding down.
        if (!s || hasRect_ || w < 2 || h < 2) return;
        int sw = 0, sh = 0;
        DFBSurfacePixelFormat format = DSPF_UNKNOWN;
        // Already fitted, for example 720 x 576 I420 for a 720 x 576 picture: returning here keeps
        // the picture on show instead of blacking it out.
        if (stb_surface_geometry(s, &sw, &sh, &format) && sw == w && sh == h && format == DSPF_I420) return;
        if (!stb_video_layer_fit(s, w, h, DSPF_I420)) return;
        // Black until the first picture is drawn (a new buffer's zeros would show green).
        void* ptr = nullptr;
        int pitch = 0;
        if (stb_surface_geometry(s, &sw, &sh, &format) && format == DSPF_I420 &&
            s->Lock(s, DSLF_WRITE, &ptr, &pitch) == DFB_OK) {
            const bool held = stb_surface_hold(s);
            // Luma 16 with both chroma planes at 128 is black in video range. The chroma planes
            // follow the luma, each with half the pitch and half the rows, so together they take
            // pitch * sh / 2 bytes: with pitch 720 and 576 rows, 414720 bytes of luma and then
            // 207360 of chroma.
            std::memset(ptr, 16, std::size_t(pitch) * std::size_t(sh));
            std::memset(static_cast<char*>(ptr) + std::size_t(pitch) * std::size_t(sh), 128,
                        std::size_t(pitch) * std::size_t(sh / 2));
            if (held) stb_surface_release(s);
            s->Unlock(s);
        }
    }

    // On success destMutex_ stays locked until unlockTarget, so the destination cannot be swapped
    // or released while the picture is drawn. The same thread must therefore make both calls, and
    // unlockTarget may follow only a true result. Each failing path undoes its locks before it
    // returns false.
    bool lockTarget(Target& t) override {
        destMutex_.lock();
        IDirectFBSurface* s = dest_;
        void* ptr = nullptr;
        int pitch = 0;
        if (!s || s->Lock(s, DSLF_WRITE, &ptr, &pitch) != DFB_OK) {
            destMutex_.unlock();
            return false;
        }
        int w = 0, h = 0;
        DFBSurfacePixelFormat fmt = DSPF_UNKNOWN;
        s->GetSize(s, &w, &h);
        s->GetPixelFormat(s, &fmt);
        // The buffers' own geometry bounds the drawing: a layer's surface that just changed
        // may still be known to its interface by the size before.
        int bw = 0, bh = 0;
        DFBSurfacePixelFormat bf = DSPF_UNKNOWN;
        if (stb_surface_geometry(s, &bw, &bh, &bf)) {
            w = std::min(w, bw);
            h = std::min(h, bh);
            fmt = bf;
        }
        t = Target{ptr, pitch, w, h, fmt};
        // Only packed formats can be narrowed to the rectangle by moving one pointer. The planar
        // ones keep separate chroma planes behind the luma, so there the whole surface remains the
        // target.
        if (hasRect_ && fmt != DSPF_I420 && fmt != DSPF_YV12 && fmt != DSPF_NV12) {
            const DFBRectangle_C r = rect_;
            // The origin is clamped first, then the size to what is left. On a 1280 x 720 surface
            // a rectangle at 1000,600 of 400 x 200 becomes 280 x 120. One that starts at the right
            // or bottom edge ends up with no area and is refused below.
            const int x = std::clamp(r.x, 0, w), y = std::clamp(r.y, 0, h);
            t.pixels = static_cast<char*>(ptr) + y * pitch + x * DFB_BYTES_PER_PIXEL(fmt);
            t.width = std::clamp(r.w, 0, w - x);
            t.height = std::clamp(r.h, 0, h - y);
        }
        if (t.width <= 0 || t.height <= 0) {
            s->Unlock(s);
            destMutex_.unlock();
            return false;
        }
        // Taken last, once no failing path remains, and remembered in held_ so that unlockTarget
        // releases it only if it was really obtained.
        held_ = stb_surface_hold(s);
        return true;
    }

    // Undoes lockTarget in reverse order, then flips only a surface that has a back buffer to
    // show.
    void unlockTarget() override {
        IDirectFBSurface* s = dest_;
        if (held_) stb_surface_release(s);
        held_ = false;
        s->Unlock(s);
        DFBSurfaceCapabilities caps = DSCAPS_NONE;
        s->GetCapabilities(s, &caps);
        if (caps & DSCAPS_FLIPPING) s->Flip(s, nullptr, DSFLIP_NONE);
        // The callback and its context are copied under the lock but called after it is released.
        // The callback may then set a new destination or callback on this provider, which would
        // deadlock if destMutex_ were still held.
        DVFrameCallback cb = callback_;
        void* ctx = callbackCtx_;
        destMutex_.unlock();
        if (cb) cb(ctx);
    }

    void clearTarget() override {
        std::lock_guard<std::mutex> l(destMutex_);
        IDirectFBSurface* s = dest_;
        if (!s) return;
        // YUV holds no transparency: a video layer that shows nothing takes ARGB again.
        int w = 0, h = 0;
        DFBSurfacePixelFormat format = DSPF_UNKNOWN;
        // The layer keeps its size and changes only its format. The next fitTarget finds it is no
        // longer I420 and fits it again, so playback can resume after a clear.
        if (!hasRect_ && stb_surface_geometry(s, &w, &h, &format) && DFB_COLOR_IS_YUV(format))
            stb_video_layer_fit(s, w, h, DSPF_ARGB);
        s->Clear(s, 0, 0, 0, 0);
        DFBSurfaceCapabilities caps = DSCAPS_NONE;
        s->GetCapabilities(s, &caps);
        if (caps & DSCAPS_FLIPPING) s->Flip(s, nullptr, DSFLIP_NONE);
    }

    // Waits for a picture being drawn to finish. The new surface gains its reference before the
    // old one loses its own, so setting the same surface again cannot destroy it in between. A
    // null rectangle means the whole surface, and rect_ then keeps a stale value that hasRect_
    // hides.
    void setDestination(IDirectFBSurface* s, const DFBRectangle_C* r) {
        std::lock_guard<std::mutex> l(destMutex_);
        if (s) s->AddRef(s);
        if (dest_) dest_->Release(dest_);
        dest_ = s;
        hasRect_ = r != nullptr;
        if (r) rect_ = *r;
    }
    void setCallback(DVFrameCallback cb, void* ctx) {
        std::lock_guard<std::mutex> l(destMutex_);
        callback_ = cb;
        callbackCtx_ = ctx;
    }
    // The provider holds a reference of its own on each entry. A buffer attached twice is listed
    // twice and receives each event twice, until it is detached as often.
    void attach(IDirectFBEventBuffer* b) {
        std::lock_guard<std::mutex> l(mutex_);
        b->AddRef(b);
        buffers_.push_back(b);
    }
    // Removes one entry and drops the reference attach took for it. False means the buffer was not
    // attached, and its reference count is then untouched.
    bool detach(IDirectFBEventBuffer* b) {
        std::lock_guard<std::mutex> l(mutex_);
        auto it = std::find(buffers_.begin(), buffers_.end(), b);
        if (it == buffers_.end()) return false;
        buffers_.erase(it);
        b->Release(b);
        return true;
    }
    // Changes only the bits given: with 0x7 enabled, disabling 0x2 leaves 0x5. A provider starts
    // with all the chip's events enabled.
    void enable(unsigned mask, bool on) {
        std::lock_guard<std::mutex> l(mutex_);
        mask_ = on ? (mask_ | mask) : (mask_ & ~mask);
    }

    std::unique_ptr<Player> player;
    // Starts at one for the interface handed to the creator. The Release that brings it to zero
    // destroys the provider.
    int refs = 1;
    // Kept here and reported back by the occupancy and threshold calls; they are not passed to the
    // player.
    DFBBufferThresholds thresholds{};

private:
    IDirectFBVideoProvider* thiz_;
    std::mutex mutex_;  // event buffers and mask
    std::vector<IDirectFBEventBuffer*> buffers_;
    unsigned mask_ = DVPET_CHIP_ALL;
    std::mutex destMutex_;  // destination, held while a picture is drawn
    bool held_ = false;     // the destination's core lock, from lockTarget to unlockTarget
    IDirectFBSurface* dest_ = nullptr;
    DFBRectangle_C rect_{};
    bool hasRect_ = false;
    DVFrameCallback callback_ = nullptr;
    void* callbackCtx_ = nullptr;
};

// Guards the map only, not the providers in it. It is held for a lookup or a change and never
// while a provider is destroyed.
std::mutex registryMutex;
std::map<IDirectFBVideoProvider*, Provider*>& registry() {
    static std::map<IDirectFBVideoProvider*, Provider*> r;
    return r;
}

// Gives null for a null pointer and for an interface this code did not construct or has already
// destroyed. The result is used after the mutex is released, so the caller must hold a reference
// on the interface for the whole call.
Provider* of(IDirectFBVideoProvider* thiz) {
    if (!thiz) return nullptr;
    std::lock_guard<std::mutex> l(registryMutex);
    auto it = registry().find(thiz);
    return it == registry().end() ? nullptr : it->second;
}

// Opens an interface method: declares p and player for the body and returns DFB_DEAD from the
// method itself when the lookup fails. The cast to void quiets the unused warning in methods that
// need only p.
#define PROVIDER(thiz)                     \
    Provider* p = of(thiz);                \
    if (!p || !p->player) return DFB_DEAD; \
    Player& player = *p->player;           \
    (void)player

// The entry leaves the registry before the delete, so later lookups fail instead of finding a
// half-destroyed provider. The delete runs outside registryMutex because tearing down the player
// can wait for its threads, and a frame callback on one of them may itself call a method that
// needs that mutex.
void destruct(IDirectFBVideoProvider* thiz) {
    Provider* p;
    {
        std::lock_guard<std::mutex> l(registryMutex);
        p = registry()[thiz];
        registry().erase(thiz);
    }
    delete p;
    thiz->priv = nullptr;
    DIRECT_DEALLOCATE_INTERFACE(thiz);
}

DirectResult AddRef(IDirectFBVideoProvider* thiz) {
    Provider* p = of(thiz);
    if (!p) return DR_DEAD;
    ++p->refs;
    return DR_OK;
}

DirectResult Release(IDirectFBVideoProvider* thiz) {
    Provider* p = of(thiz);
    if (!p) return DR_DEAD;
    if (--p->refs == 0) destruct(thiz);
    return DR_OK;
}

DFBResult GetCapabilities(IDirectFBVideoProvider* thiz, DFBVideoProviderCapabilities* caps) {
    PROVIDER(thiz);
    if (!caps) return DFB_INVARG;
    unsigned c = DVCAPS_BASIC | DVCAPS_SCALE | DVCAPS_SPEED | DVCAPS_VOLUME | DVCAPS_EVENT | DVCAPS_ATTRIBUTES;
    // A live feed has no positions to seek to, so only a file provider offers seeking.
    if (!player.isFeed()) c |= DVCAPS_SEEK;
    *caps = DFBVideoProviderCapabilities(c);
    return DFB_OK;
}

DFBResult GetSurfaceDescription(IDirectFBVideoProvider* thiz, DFBSurfaceDescription* dsc) {
    PROVIDER(thiz);
    if (!dsc) return DFB_INVARG;
    std::memset(dsc, 0, sizeof *dsc);
    dsc->flags = DFBSurfaceDescriptionFlags(DSDESC_WIDTH | DSDESC_HEIGHT | DSDESC_PIXELFORMAT);
    // The size comes from the player while the format is fixed at RGB32, whatever format the
    // stream decodes to or a video layer is fitted with.
    player.surfaceSize(&dsc->width, &dsc->height);
    dsc->pixelformat = DSPF_RGB32;
    return DFB_OK;
}

DFBResult GetStreamDescription(IDirectFBVideoProvider* thiz, DFBStreamDescription* dsc) {
    PROVIDER(thiz);
    if (!dsc) return DFB_INVARG;
    *dsc = player.streamDescription();
    return DFB_OK;
}

// The destination and callback are in place before play starts, so the first picture already finds
// both. A null callback replaces an earlier one and turns it off. Both stay set even when play
// returns an error.
DFBResult PlayTo(IDirectFBVideoProvider* thiz, IDirectFBSurface* dest, const DFBRectangle_C* rect, DVFrameCallback cb,
                 void* ctx) {
    PROVIDER(thiz);
    if (!dest) return DFB_INVARG;
    p->setDestination(dest, rect);
    p->setCallback(cb, ctx);
    return player.play();
}

DFBResult Stop(IDirectFBVideoProvider* thiz) {
    PROVIDER(thiz);
    return player.stop();
}

DFBResult GetStatus(IDirectFBVideoProvider* thiz, DFBVideoProviderStatus* status) {
    PROVIDER(thiz);
    if (!status) return DFB_INVARG;
    *status = player.status();
    return DFB_OK;
}

DFBResult SeekTo(IDirectFBVideoProvider* thiz, double seconds) {
    PROVIDER(thiz);
    return player.seekTo(seconds);
}

DFBResult GetPos(IDirectFBVideoProvider* thiz, double* seconds) {
    PROVIDER(thiz);
    if (!seconds) return DFB_INVARG;
    return player.position(seconds);
}

DFBResult GetLength(IDirectFBVideoProvider* thiz, double* seconds) {
    PROVIDER(thiz);
    if (!seconds) return DFB_INVARG;
    return player.length(seconds);
}

DFBResult SetPlaybackFlags(IDirectFBVideoProvider* thiz, DFBVideoProviderPlaybackFlags flags) {
    PROVIDER(thiz);
    // Refused before anything is changed, so a call with both flags leaves looping as it was.
    // Without the looping flag the call turns looping off.
    if (flags & DVPLAY_REWIND) return DFB_UNSUPPORTED;
    player.setLooping(flags & DVPLAY_LOOPING);
    return DFB_OK;
}

DFBResult SetSpeed(IDirectFBVideoProvider* thiz, double multiplier) {
    PROVIDER(thiz);
    return player.setSpeed(multiplier);
}

DFBResult GetSpeed(IDirectFBVideoProvider* thiz, double* multiplier) {
    PROVIDER(thiz);
    if (!multiplier) return DFB_INVARG;
    *multiplier = player.speed();
    return DFB_OK;
}

DFBResult SetVolume(IDirectFBVideoProvider* thiz, float level) {
    PROVIDER(thiz);
    player.setVolume(level);
    return DFB_OK;
}

DFBResult GetVolume(IDirectFBVideoProvider* thiz, float* level) {
    PROVIDER(thiz);
    if (!level) return DFB_INVARG;
    *level = player.volume();
    return DFB_OK;
}

// Converts DirectFB's stream attributes to the chip's form. The last byte of each copied name is
// set to zero, so a name that fills its whole field loses one character but stays terminated. The
// flags follow from the names: video named and audio not gives DSAF_VIDEO alone.
DFBResult SetStreamAttributes(IDirectFBVideoProvider* thiz, DFBStreamAttributes attr) {
    PROVIDER(thiz);
    DFBChipStreamAttributes a{};
    std::memcpy(a.video_encoding, attr.video.encoding, sizeof attr.video.encoding);
    std::memcpy(a.audio_encoding, attr.audio.encoding, sizeof attr.audio.encoding);
    a.video_encoding[sizeof attr.video.encoding - 1] = 0;
    a.audio_encoding[sizeof attr.audio.encoding - 1] = 0;
    a.flags = DFBStreamAttributeFlags((a.video_encoding[0] ? DSAF_VIDEO : 0) | (a.audio_encoding[0] ? DSAF_AUDIO : 0));
    a.audio_format = DFBStreamAudioFormat(attr.audio.format);
    return player.setStreamAttributes(a);
}

DFBResult SetAudioDelay(IDirectFBVideoProvider* thiz, long delay) {
    PROVIDER(thiz);
    player.setAudioDelay(delay);
    return DFB_OK;
}

DFBResult CreateEventBuffer(IDirectFBVideoProvider* thiz, IDirectFBEventBuffer** ret) {
    PROVIDER(thiz);
    if (!ret) return DFB_INVARG;
    IDirectFBEventBuffer* b;
    DIRECT_ALLOCATE_INTERFACE(b, IDirectFBEventBuffer);
    if (!b) return DFB_NOSYSTEMMEMORY;
    const DFBResult rc = IDirectFBEventBuffer_Construct(b, nullptr, nullptr);
    if (rc != DFB_OK) return rc;
    // The provider's reference comes on top of the one the caller receives, so the caller can
    // release its buffer at any time and the provider still posts to a live object.
    p->attach(b);
    *ret = b;
    return DFB_OK;
}

DFBResult AttachEventBuffer(IDirectFBVideoProvider* thiz, IDirectFBEventBuffer* b) {
    PROVIDER(thiz);
    if (!b) return DFB_INVARG;
    p->attach(b);
    return DFB_OK;
}

DFBResult DetachEventBuffer(IDirectFBVideoProvider* thiz, IDirectFBEventBuffer* b) {
    PROVIDER(thiz);
    return p->detach(b) ? DFB_OK : DFB_ITEMNOTFOUND;
}

// Masks with the chip's bits lie outside the enum: read as the bits they are.
unsigned maskBits(const DFBVideoProviderEventType& mask) {
    unsigned m;
    std::memcpy(&m, &mask, sizeof m);
    return m;
}

DFBResult EnableEvents(IDirectFBVideoProvider* thiz, DFBVideoProviderEventType mask) {
    PROVIDER(thiz);
    const unsigned m = maskBits(mask);
    // One bit outside the chip's set rejects the whole mask, so an invalid call enables nothing.
    if (m & ~DVPET_CHIP_ALL) return DFB_INVARG;
    p->enable(m, true);
    return DFB_OK;
}

DFBResult DisableEvents(IDirectFBVideoProvider* thiz, DFBVideoProviderEventType mask) {
    PROVIDER(thiz);
    const unsigned m = maskBits(mask);
    if (m & ~DVPET_CHIP_ALL) return DFB_INVARG;
    p->enable(m, false);
    return DFB_OK;
}

DFBResult GetBufferOccupancy(IDirectFBVideoProvider* thiz, DFBBufferOccupancy* occ) {
    PROVIDER(thiz);
    if (!occ) return DFB_INVARG;
    *occ = player.occupancy();
    // The minimum levels are always the ones set by the thresholds, even zero. A maximum of zero
    // counts as not set and leaves the player's own figure in place.
    occ->video.minimum_level = p->thresholds.video.minimum_level;
    occ->audio.minimum_level = p->thresholds.audio.minimum_level;
    if (p->thresholds.video.maximum_level) occ->video.maximum_level = p->thresholds.video.maximum_level;
    if (p->thresholds.audio.maximum_level) occ->audio.maximum_level = p->thresholds.audio.maximum_level;
    return DFB_OK;
}

DFBResult SetBufferThresholds(IDirectFBVideoProvider* thiz, DFBBufferThresholds thresh) {
    PROVIDER(thiz);
    p->thresholds = thresh;
    return DFB_OK;
}

DFBResult GetBufferThresholds(IDirectFBVideoProvider* thiz, DFBBufferThresholds* thresh) {
    PROVIDER(thiz);
    if (!thresh) return DFB_INVARG;
    *thresh = p->thresholds;
    return DFB_OK;
}

DFBResult SetDestination(IDirectFBVideoProvider* thiz, IDirectFBSurface* dest, const DFBRectangle_C* rect) {
    PROVIDER(thiz);
    if (!dest) return DFB_INVARG;
    p->setDestination(dest, rect);
    return DFB_OK;
}

bool endsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    // The length is compared first because s.size() - n is unsigned and would wrap for a name
    // shorter than the tail, making compare throw.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string lower(std::string s) {
    // The cast keeps bytes above 127, as in UTF-8 names, from reaching tolower as negative values,
    // for which its behaviour is undefined.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Goes by the name first, ignoring case, so MOVIE.MKV is taken without a look at its content. The
// header's first byte counts only when no extension matches.
bool isMediaFile(const char* filename, const unsigned char* header) {
    static const char* const kExtensions[] = {
        ".ts",  ".spts", ".m2ts", ".m2t", ".mts", ".trp", ".mpg", ".mpeg", ".vob", ".dat", ".mp4", ".m4v",
        ".m4a", ".mov",  ".3gp",  ".mkv", ".avi", ".asf", ".wmv", ".wma",  ".flv", ".mp3", ".mp2", ".aac",
        ".ac3", ".wav",  nullptr,
    };
    const std::string name = lower(filename);
    for (const char* const* e = kExtensions; *e; ++e)
        if (endsWith(name, *e)) return true;
    // A transport stream under another name (a recording's later parts, "name.01ts").
    return header[0] == 0x47 || endsWith(name, "ts");
}

}  // namespace

// Matches the end of the name, so a path or prefix before the source name is accepted, but the
// case must be exact. A null name is not the feed.
bool isDecoderFeed(const char* filename) { return filename && endsWith(filename, boxroot::kDecoderFeedSource); }

}  // namespace stb::videoprov

using namespace stb::videoprov;

extern "C" DFBResult stb_videoprov_probe(IDirectFBVideoProvider_ProbeContext* ctx) {
    if (!ctx || !ctx->filename) return DFB_UNSUPPORTED;
    // Asked before the media check, as the feed's name is not required to look like a media file.
    if (isDecoderFeed(ctx->filename)) return DFB_OK;
    return isMediaFile(ctx->filename, ctx->header) ? DFB_OK : DFB_UNSUPPORTED;
}

// On failure the interface is freed here, so the caller must not touch or release it afterwards.
// The buffer is needed only for its file name during this call, and no reference to it is kept.
extern "C" DFBResult stb_videoprov_construct(IDirectFBVideoProvider* thiz, IDirectFBDataBuffer* buffer, CoreDFB*) {
    auto* bd = static_cast<IDirectFBDataBuffer_data*>(buffer ? buffer->priv : nullptr);
    if (!bd || !bd->filename) {
        DIRECT_DEALLOCATE_INTERFACE(thiz);
        return DFB_UNSUPPORTED;
    }
    const bool feed = isDecoderFeed(bd->filename);
    auto* p = new Provider(thiz);
    // The Provider must exist first because the player takes it as its Host. A file that cannot be
    // opened ends the construction before anything is registered, so the cleanup need not touch
    // the registry.
    p->player = std::make_unique<Player>(feed, bd->filename, *p);
    if (!p->player->opened()) {
        delete p;
        DIRECT_DEALLOCATE_INTERFACE(thiz);
        return DFB_UNSUPPORTED;
    }
    {
        std::lock_guard<std::mutex> l(registryMutex);
        registry()[thiz] = p;
    }
    // Comes after the registration, so a lookup by interface pointer already works when the feed's
    // data starts to reach the player.
    if (feed) attachFeed(p->player.get());
    thiz->AddRef = AddRef;
    thiz->Release = Release;
    thiz->GetCapabilities = GetCapabilities;
    thiz->GetSurfaceDescription = GetSurfaceDescription;
    thiz->GetStreamDescription = GetStreamDescription;
    thiz->PlayTo = PlayTo;
    thiz->Stop = Stop;
    thiz->GetStatus = GetStatus;
    thiz->SeekTo = SeekTo;
    thiz->GetPos = GetPos;
    thiz->GetLength = GetLength;
    thiz->SetPlaybackFlags = SetPlaybackFlags;
    thiz->SetSpeed = SetSpeed;
    thiz->GetSpeed = GetSpeed;
    thiz->SetVolume = SetVolume;
    thiz->GetVolume = GetVolume;
    thiz->SetStreamAttributes = SetStreamAttributes;
    thiz->SetAudioDelay = SetAudioDelay;
    thiz->CreateEventBuffer = CreateEventBuffer;
    thiz->AttachEventBuffer = AttachEventBuffer;
    thiz->DetachEventBuffer = DetachEventBuffer;
    thiz->EnableEvents = EnableEvents;
    thiz->DisableEvents = DisableEvents;
    thiz->GetBufferOccupancy = GetBufferOccupancy;
    thiz->SetBufferThresholds = SetBufferThresholds;
    thiz->GetBufferThresholds = GetBufferThresholds;
    thiz->SetDestination = SetDestination;
    return DFB_OK;
}

// The kit's calls that DirectFB 1.7's interface has no slots for (dfb/chip_directfb.h).
extern "C" DFBResult IDirectFBVideoProvider_GetAttributes(IDirectFBVideoProvider* thiz,
                                                          DFBVideoProviderAttributes* ret_attr) {
    Provider* p = of(thiz);
    if (!p || !p->player) return DFB_UNSUPPORTED;
    if (!ret_attr) return DFB_INVARG;
    *ret_attr = p->player->attributes();
    return DFB_OK;
}

namespace stb::videoprov {
// In microseconds, as set by SetAudioDelay. An unknown or null provider counts as having no delay,
// so the caller needs no check of its own.
long audioDelayOf(IDirectFBVideoProvider* provider) {
    Provider* p = of(provider);
    return p && p->player ? p->player->audioDelay() : 0;
}
}  // namespace stb::videoprov

extern "C" DFBResult IDirectFBVideoProvider_SetAttributes(IDirectFBVideoProvider* thiz, DFBVideoProviderAttributes attr) {
    Provider* p = of(thiz);
    if (!p || !p->player) return DFB_UNSUPPORTED;
    p->player->setAttributes(attr);
    return DFB_OK;
}

// Takes the chip's attributes directly and reaches the same player call as SetStreamAttributes,
// but the flags and names arrive as the caller filled them, with no termination or derivation
// added here.
extern "C" DFBResult IDirectFBVideoProvider_SetChipStreamAttributes(IDirectFBVideoProvider* thiz,
                                                                    DFBChipStreamAttributes attr) {
    Provider* p = of(thiz);
    if (!p || !p->player) return DFB_UNSUPPORTED;
    return p->player->setStreamAttributes(attr);
}

extern "C" DFBResult IDirectFBVideoProvider_Flush(IDirectFBVideoProvider* thiz, DFBVideoProviderFlushFlags flags) {
    Provider* p = of(thiz);
    if (!p || !p->player) return DFB_UNSUPPORTED;
    return p->player->flush(flags);
}
