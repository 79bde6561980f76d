#pragma once
// The tuner layer as the core engine sees it: the tuner manager, its tuners, and the
// little of each tuner's service-information engine that the core calls. The real tuner
// layer implements these; the engine part is an adapter over the library's engine.
//
// Threads: "STBmain" calls everything; the GUI thread calls setSignalStrengthOKlevel
// through the core interface. Operations that take a tuner number throw
// COrmelStbException 110 (by pointer) for a number outside the available tuners.
#include <cstdint>

class COrmelStbCommand;
class COrmelStbShowChannelData;

// Signal-quality figures of one tuner.
struct _signalQ {
    float ber;
    float strength;
    float snr;
    int32_t uncorrectedBlocks;
};

class COrmelStbSivraInterface {
public:
    virtual ~COrmelStbSivraInterface() = default;
    // Asks the engine's scan thread to export the guide beside file (file's name with
    // "_epg"); always 1. Done is reported later as database change bit 8.
    virtual int export_db(char* file, bool flag) = 0;
    // Exports the channel tables to file at once on the caller's thread; throws when the
    // temporary copy cannot be made and leaves file as it was when the copy fails.
    virtual void export_channel_db(char* file) = 0;
    // Forgets the last reported lock state, so the next loss or regain is reported again.
    virtual void reset_signal_monitor() = 0;
};

class COrmelStbTunerInterface {
public:
    virtual ~COrmelStbTunerInterface() = default;
    virtual COrmelStbSivraInterface* getSivraInstance() = 0;
    // 0 for the levels 1..3, else 106.
    virtual int setSignalStrengthOKlevel(int level) = 0;
};

class COrmelStbDvbInterface {
public:
    virtual ~COrmelStbDvbInterface() = default;

    virtual COrmelStbTunerInterface* getTunerInstance(int tuner) = 0;
    // First tuner that is not active, or -1.
    virtual int getIdleTuner() = 0;
    virtual int setTunerStatus(int tuner, bool busy) = 0;
    virtual int setProviderName(const char* name, int tuner) = 0;
    // 106 for a null record or a tuner outside the tuners, else 0 with the figures.
    virtual int getSignalQuality(_signalQ* quality, int tuner) = 0;
    virtual int startSIvraScan(int tuner) = 0;
    virtual int stopSIvraScan(int tuner) = 0;
    // A live re-tune of the record's multiplex, which switches its scanning on again.
    virtual int restartSIvraScan(int tuner, COrmelStbShowChannelData* record) = 0;
    // Live tune on the record's tuner: 0 accepted, -1 refused.
    virtual int startTuningToFrequencyChannel(COrmelStbShowChannelData* record) = 0;
    // Scan tune for a ScanChannels command: 0 accepted (answered later by the engine's
    // callback), -1 refused.
    virtual int startTuningToFrequency(COrmelStbCommand* command) = 0;
};
