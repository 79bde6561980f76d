#pragma once
// The tuner layer as the core engine sees it: the tuner manager, its tuners, and the
// little of each tuner's service-information engine that the core calls. The real tuner
// layer implements these; the engine part is an adapter over the library's engine.
//
// Threads: "STBmain" calls everything; the GUI thread calls setSignalStrengthOKlevel
// through the core interface. Operations that take a tuner number throw
// COrmelStbException 110 (by pointer) for a number outside the available tuners.
// The operations below the pure ones have answers for a tuner layer that has none of its
// own (the fakes); the real tuner layer gives them all.
#include <cstdint>

class COrmelStbCommand;
class COrmelStbServiceParams;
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

    // Lock loss and regain are reported once each; after this the next change is reported
    // again (a job calls it when it starts or changes a channel).
    virtual void reset_signal_monitor() {}
    // Frontend figures: strength, SNR and bit error rate as the engine reads them.
    virtual float fe_strength() { return -24.0f; }
    virtual float fe_snr() { return 1.0f; }
    virtual float fe_ber() { return 0.1f; }
    // The frequency the frontend holds in Hz (0 without one) and its status bits.
    virtual int fe_freq() { return 0; }
    virtual int fe_status() { return 32; }
};

class COrmelStbTunerInterface {
public:
    virtual ~COrmelStbTunerInterface() = default;
    virtual COrmelStbSivraInterface* getSivraInstance() = 0;
    // 0 for the levels 1..3, else 106.
    virtual int setSignalStrengthOKlevel(int level) = 0;

    // What the tuner layer's own tuners add ("STBmain" only). A tuner is active while a
    // job uses it or a live tune was accepted; its job count never goes below 0.
    virtual bool getActive() { return false; }
    virtual int getNr() { return 0; }
    virtual int getJobCount() { return 0; }
    // The frequency last handed to a scan tune or recorded for a job, in Hz.
    virtual unsigned getFrequency() { return 0; }
    // Whether this tuner has switched its engine's SI scanning on.
    virtual bool isSivraScanning() { return false; }
    virtual int getSignalQuality(_signalQ* /*quality*/) { return 106; }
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

    // What the tuner layer adds for the jobs ("STBmain"). The channel-data reads use the
    // core's channel reader: 125 without one, 109 when a PID is missing (the PID is then
    // 0); "not carried" is no failure for a stream type.
    virtual int getNrOfTuners() { return 1; }
    // Records the frequency a job runs on on that tuner (throws 110 for no such tuner).
    virtual int setRunningJob(int /*tuner*/, unsigned /*frequency*/) { return 0; }
    // For a ShowChannel record: the audio data from the record, the video and PCR PIDs
    // from the channel database, by the stream types the two format reads filled.
    virtual int checkPIDs(COrmelStbShowChannelData* /*record*/, COrmelStbServiceParams* /*params*/) { return 125; }
    virtual int getPcrPidFromDB(COrmelStbShowChannelData* /*record*/, COrmelStbServiceParams* /*params*/) { return 125; }
    virtual int getVideoPidFromDB(COrmelStbShowChannelData* /*record*/, COrmelStbServiceParams* /*params*/) { return 125; }
    virtual int getAudioPidFromData(COrmelStbShowChannelData* /*record*/, COrmelStbServiceParams* /*params*/) { return 0; }
    // The channel's video (audio) stream type, subtype and format name into params.
    virtual int getChannelVideoFormat(unsigned /*channel*/, COrmelStbServiceParams* /*params*/) { return 125; }
    virtual int getChannelAudioFormat(unsigned /*channel*/, COrmelStbServiceParams* /*params*/) { return 125; }
    // The channel's CA-free value and CA PIDs and system IDs of its audio and video PIDs.
    virtual int getCAPidFromDB(COrmelStbShowChannelData* /*record*/, COrmelStbServiceParams* /*params*/) { return 125; }
};
