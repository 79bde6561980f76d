#pragma once
// A job's view of the service on screen: what is shown (its service parameters), live
// decoding through the wrapper, the choice between a full restart, an audio-only restart
// or nothing on a channel request, output changes, and the job's video provider (the
// picture geometry), which it owns.
//
// Threads: "STBmain" calls everything; the job's event thread also calls the started and
// WSS marks and processVideoStreamChange, which the provider guards (its dimension
// semaphore and atomic flags). The tuner layer, display owner and wrapper are the
// controller's and outlive every job.
#include <functional>
#include <memory>

#include "ormelStbServiceParams.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbVideoInterface.h"

class COrmelDFBInterface;
class COrmelStbDvbInterface;
class COrmelStbPelkoWrapper;
class COrmelStbResolutionInterface;
class COrmelVideoOutput;
class COrmelVideoProvider;

class COrmelStbVideo : public COrmelStbVideoInterface {
public:
    // What it takes from the controller.
    struct Peers {
        COrmelStbDvbInterface* dvb = nullptr;
        COrmelDFBInterface* display = nullptr;
        COrmelStbResolutionInterface* resolution = nullptr;
        COrmelStbPelkoWrapper* wrapper = nullptr;
        COrmelVideoOutput* output = nullptr;  // the provider's decoder and layer calls
        std::function<KvQSTBOutputInterface::Resolution()> currentStbResolution;
        // The channel's frequency from the channel database: 0 with it, else the lookup's code.
        std::function<int32_t(unsigned channel, int32_t& frequency)> channelFrequency;
        // Signal figures into the record: 0, or the tuner layer's code.
        std::function<int32_t(COrmelStbShowChannelData* record)> signalQuality;
    };

    explicit COrmelStbVideo(Peers peers);
    ~COrmelStbVideo() override;

    COrmelStbServiceParams* getServiceParams() override { return &params_; }
    void setServiceParams(const COrmelStbServiceParams* params) { params_.copy(params); }
    COrmelVideoProvider* getVideoProvider() override { return provider_.get(); }
    COrmelStbPelkoWrapper* getPelkoWrapper() { return peers_.wrapper; }
    void setPelkoWrapper(COrmelStbPelkoWrapper* wrapper) { peers_.wrapper = wrapper; }

    int getCurrentWSSaspect() override;
    void setCurrentWSSaspect(int aspect) override;
    bool isVideoStarted() override;
    void videoStarted(bool started) override;
    void audioStarted(bool started) override;
    void getCurrentOutputDimensions(destDimensions_t* dims);
    bool compareOutputDimensions(const destDimensions_t* dims);
    // Bits: 8 audio PID, 2 audio started (or none), 4 video PID, 1 video started (or none).
    int32_t getVideoStatus(COrmelStbShowChannelData* payload) override;

    // ---- decoding
    int32_t showPelkoVideo(int tuner, void* userData, destDimensions_t* dims);
    int32_t stopVideoPelko(uint8_t tuner, uint8_t device, bool release) override;
    int32_t resumeVideo(COrmelStbShowChannelData* payload) override;
    int32_t pauseVideo() override;
    int32_t startVideoPelko(COrmelStbShowChannelData* payload, destDimensions_t* dims, COrmelStbServiceParams* params);
    int32_t prepareAndStartVideoPelko(COrmelStbShowChannelData* payload, COrmelStbServiceParams* params,
                                      destDimensions_t* dims, bool pidsKnown);
    int32_t restartVideoPelko(COrmelStbShowChannelData* payload, COrmelStbServiceParams* params);
    int32_t restartAudioPelko(COrmelStbShowChannelData* payload, COrmelStbServiceParams* params, uint8_t device);
    int32_t checkPIDs(COrmelStbShowChannelData* payload, bool unused, COrmelStbServiceParams* out);
    int32_t checkPIDsAndRestartPelko(int tuner, COrmelStbShowChannelData* payload) override;
    int32_t checkAndRestartChannelAudio(uint8_t device, COrmelStbShowChannelData* payload,
                                        COrmelStbServiceParams* params) override;
    int32_t restartCurrent(COrmelStbShowChannelData* payload, COrmelStbShowChannelData* previous) override;
    void prepareChannelVideo(COrmelStbShowChannelData* payload) override;
    void dropPreparedVideo() override;
    int32_t showChannelPelko(COrmelStbShowChannelData* payload, COrmelStbShowChannelData* previous) override;
    bool isAudioRestartRequired(const COrmelStbServiceParams* next) const;
    bool isPcrRestartRequired(const COrmelStbServiceParams* next) const;
    bool isVideoRestartRequired(const COrmelStbServiceParams* next) const;

    // ---- output changes
    int32_t changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) override;
    int32_t changeAspectRatio(KvQSTBOutputInterface::Ratio ratio, bool changeOutput) override;
    int32_t changeAutoScale(KvQSTBOutputInterface::VideoMode mode, bool changeOutput) override;
    int32_t processVideoStreamChange(bool& changed) override;

private:
    // The channel's audio, then video format into params: 0, 109 when neither is known,
    // or the tuner layer's code.
    int32_t readFormats(COrmelStbShowChannelData* payload, COrmelStbServiceParams* params, const char* function);
    // The channel's frequency from the channel database into the payload: 0, or the
    // lookup's code (105 for a frequency of 0).
    int32_t frequencyFromDatabase(COrmelStbShowChannelData* payload, const char* function);

    Peers peers_;
    int tunerVideo_ = 0;
    COrmelStbShowChannelData::Destination whereVideo_ = COrmelStbShowChannelData::DEST_MAIN;
    COrmelStbServiceParams params_;
    std::unique_ptr<COrmelVideoProvider> provider_;
    bool started_ = false;
};
