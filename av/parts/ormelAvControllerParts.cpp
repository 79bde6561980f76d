/*
 * Connects the wrapper, the sound object and each job's video control to the running controller
 * through small callbacks. The callbacks look up the controller or the wrapper when they are
 * called and answer with a fixed fallback when there is none, so the factories can be installed
 * before either exists. A job's video control is built together with its own output adapter, which
 * passes layer and decoder calls to the wrapper. The sound factory installed here replaces the
 * plain one that addOrmelAvParts sets first.
 */
#include "ormelAvControllerParts.h"

#include "ormelAvParts.h"
#include "ormelPelkoVideoOutput.h"
#include "ormelStb.h"
#include "ormelStbPelkoWrapper.h"
#include "ormelStbSound.h"
#include "ormelStbVideo.h"

namespace {

// Null until a controller has registered itself, so callers test the result.
COrmelStb* controller() { return COrmelStb::runTime.load(); }

// Each callback loads the controller into a local once, so the null test and the call use the same
// pointer.
COrmelStbPelkoWrapper::Peers wrapperPeers() {
    COrmelStbPelkoWrapper::Peers p;
    p.postInternalEvent = [](int32_t code, void* data) {
        if (COrmelStb* c = controller()) c->postInternalEvent(code, data);
    };
    p.messageToPostOffice = [](int32_t code, int32_t jobID) {
        COrmelStb* c = controller();
        // Without a controller the sender gets 118 instead of a delivery result.
        return c ? c->messageToPostOffice(code, jobID) : int32_t(118);
    };
    p.currentSoundVolumeLevel = [] {
        COrmelStb* c = controller();
        // Level 20 is also what the wrapper takes when this peer is not set.
        return c ? c->getCurrentSoundVolumeLevel() : 20;
    };
    p.audioDelay = [] {
        COrmelStb* c = controller();
        return c ? c->getAudioDelay() : 0;
    };
    p.currentStbResolution = [] {
        COrmelStb* c = controller();
        return c ? c->getCurrentStbResolution() : KvQSTBOutputInterface::Resolution(3);
    };
    p.setCurrentStbResolution = [](KvQSTBOutputInterface::Resolution r) {
        // Two things may be absent, the controller and its display owner; in either case the new
        // resolution is dropped.
        if (COrmelStb* c = controller())
            if (COrmelDFBInterface* d = c->getStbDfb()) d->setCurrentResolution(r);
    };
    p.currentAspectRatio = [] {
        COrmelStb* c = controller();
        return c ? c->getCurrentAspectRatio() : KvQSTBOutputInterface::RATIO_16_9;
    };
    p.currentVideoScale = [] {
        COrmelStb* c = controller();
        return c ? c->getCurrentVideoScaleMode() : KvQSTBOutputInterface::VIDEO_MODE_NORMAL;
    };
    p.isHDsupported = [] {
        COrmelStb* c = controller();
        return c && c->isHDsupported();
    };
    p.isHDMIpresent = [] {
        COrmelStb* c = controller();
        return c && c->isHDMIpresent();
    };
    p.destinationRectangle = [](int32_t& w, int32_t& h) {
        // Without a controller w and h keep the caller's values, so the caller must set them
        // beforehand.
        if (COrmelStb* c = controller()) c->getDestinationRectangle(w, h);
    };
    return p;
}

// The wrapper's calls for one job's provider, made before the video control that uses it.
struct JobVideoOutput {
    explicit JobVideoOutput(COrmelStbPelkoWrapper* wrapper) : output_(wrapper) {}
    COrmelPelkoVideoOutput output_;
};

// The video control of one job: its provider moves the main layer through the wrapper.
class COrmelStbJobVideo : private JobVideoOutput, public COrmelStbVideo {
public:
    // The base order matters: output_ exists before peers() hands out its address, and is
    // destroyed after the video control that holds it.
    explicit COrmelStbJobVideo(COrmelStbPelkoWrapper* wrapper)
        : JobVideoOutput(wrapper), COrmelStbVideo(peers(wrapper, &output_)) {}

private:
    // Static because it runs while the bases are still being built.
    static Peers peers(COrmelStbPelkoWrapper* wrapper, COrmelVideoOutput* output) {
        Peers p;
        // The three pointers taken from this controller are fixed for the life of the job's video
        // control, while the callbacks below look it up again on every call.
        COrmelStb* c = controller();
        p.wrapper = wrapper;
        p.output = output;
        if (c) {
            p.dvb = c->getDVB();
            p.display = c->getStbDfb();
            p.resolution = c->getResolutionManager();
        }
        p.currentStbResolution = [] {
            COrmelStb* c = controller();
            return c ? c->getCurrentStbResolution() : KvQSTBOutputInterface::Resolution(3);
        };
        p.channelFrequency = [](unsigned channel, int32_t& frequency) {
            COrmelStb* c = controller();
            // On the fallback 125 the frequency is left untouched.
            return c ? c->getChannelFrequency(channel, frequency) : int32_t(125);
        };
        p.signalQuality = [](COrmelStbShowChannelData* record) {
            COrmelStb* c = controller();
            return c ? c->getSignalQuality(record) : int32_t(0);
        };
        return p;
    }
};

}  // namespace

// The call to addOrmelAvParts has to come first, or its own sound factory would overwrite the one
// set here.
void addOrmelAvControllerParts(COrmelStbParts& parts) {
    addOrmelAvParts(parts);
    parts.pelkoWrapper = [] { return new COrmelStbPelkoWrapper(wrapperPeers()); };
    // The sound object drives the decoder volume through the wrapper.
    parts.sound = [] {
        return new COrmelStbSound(COrmelStbSound::Device{
            []() -> int32_t {
                COrmelStbPelkoWrapper* w = COrmelStbPelkoWrapper::runTime();
                return w ? w->initPelkoSound() : int32_t(114);
            },
            [](int level) -> int32_t {
                COrmelStbPelkoWrapper* w = COrmelStbPelkoWrapper::runTime();
                return w ? w->pelkoSetSoundVolume(level) : int32_t(106);
            }});
    };
    // The wrapper is looked up when a job's video is made and then kept, so it must outlive that
    // job; the output adapter accepts null.
    parts.jobVideo = []() -> COrmelStbVideoInterface* { return new COrmelStbJobVideo(COrmelStbPelkoWrapper::runTime()); };
}
