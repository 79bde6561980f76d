#pragma once
// The core interface over one controller, which it owns from construction until stopSTB
// or destruction. Without a controller (its construction failed, or after stopSTB) the
// start fails and the other operations answer without touching one: -1 for the queries
// that need a job (media position and description, decoder time, SCART), 0 for the rest.
//
// Threads: the GUI thread calls everything; the controller serialises what the direct
// operations share with "STBmain".
#include <memory>

#include "ormelSTBInterface.h"

class COrmelStb;

class COrmelStbInterfaceImpl : public COrmelSTBInterface {
public:
    COrmelStbInterfaceImpl();
    ~COrmelStbInterfaceImpl() override;
    COrmelStbInterfaceImpl(const COrmelStbInterfaceImpl&) = delete;
    COrmelStbInterfaceImpl& operator=(const COrmelStbInterfaceImpl&) = delete;

    int32_t runSTB(void* dfb, COrmelStbShowChannelData* startRecord, KvQSTBResizeInterface* resize) override;
    COrmelStbLog* getLog() override;
    void setDFB(IDirectFB* dfb) override;
    bool getStarted() override;
    IDirectFBEventBuffer* getFromQtEventBuffer() override;
    IDirectFBEventBuffer* getToQtEventBuffer() override;
    int32_t stopSTB() override;
    int32_t initEventBuffers(void* unused) override;
    void setQtDisplayLayer(IDirectFBDisplayLayer* layer) override;
    void setQtSurface(IDirectFBSurface* surface) override;
    int32_t blinkLED(int32_t count) override;
    void setLED(int32_t value) override;
    int32_t setAntennaPower(int32_t on) override;
    int32_t getMediaPosition(int32_t jobID, int32_t& toStart, int32_t& toEnd) override;
    int32_t scartSwitch(int32_t on) override;
    int32_t setSignalStrengthOKlevel(int32_t tuner, int32_t level) override;
    int32_t getCurrentDecoderTime(int32_t channel, unsigned int* first, unsigned int* second) override;
    void setDisplayString(const char* text) override;
    void changeWSSaspect(int32_t aspect) override;
    int32_t getMediaDescription(std::string& title, std::string& artist, std::string& album, int32_t& year,
                                int32_t& genre) override;
    int32_t getCurrentStbResolution() override;

    // The controller, or null.
    COrmelStb* getStb() const { return stb_.get(); }

private:
    std::unique_ptr<COrmelStb> stb_;
};
