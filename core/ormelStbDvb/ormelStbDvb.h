#pragma once
// The core's tuner manager: opens the shared channel and guide database (libsivra++'s
// Sdbl over "/tmp/dvb_info.db"), owns one COrmelStbTuner per tuner (at most one), installs
// the engines' callbacks, and answers the live path's questions about a channel from the
// core's channel reader: its PIDs, its audio and video stream types and format names,
// its CA data.
//
// Threads: "STBmain" constructs, tunes and reads channel data; the GUI thread reads
// signal quality and passes the signal level check through the controller. The engines'
// frontend monitors call SivraTunerCallbackMapper, which only posts internal events
// (4022 lock lost, 4023 lock good) to the running jobs. A scan tune blocks its caller
// for the frontend's lock wait (about 2 s of box time); a live tune returns at once (the
// engine's scan thread tunes); channel-data reads may wait out another connection's
// write lock (bounded, see COrmelStbDatabase).
//
// Ownership: the manager owns the database and the tuners; the tuners go first.
#include <functional>
#include <memory>
#include <vector>

#include "ormelStbDvbInterface.h"
#include "ormelStbTuner.h"

class COrmelStbDatabaseInterface;
class Sdbl;

class COrmelStbDvb : public COrmelStbDvbInterface {
public:
    // The core's channel reader, or null when there is none.
    using ChannelReader = std::function<COrmelStbDatabaseInterface*()>;

    // Throws the integer 125 when the channel database file is missing, COrmelStbException
    // 112 (by pointer) for more than one tuner, the integer 118 when an engine cannot be
    // made; the database's own exception passes through. dvb is only logged.
    COrmelStbDvb(int dvb, int tuners);
    ~COrmelStbDvb() override;
    COrmelStbDvb(const COrmelStbDvb&) = delete;
    COrmelStbDvb& operator=(const COrmelStbDvb&) = delete;

    int getNrOfTuners() override { return nrOfTuners_; }
    // Throws COrmelStbException 112 for 2 or more (or below 0); else 0.
    int setNrOfTuners(int n);
    // Tuner n for 0 <= n < the board's available tuners; else COrmelStbException 110.
    COrmelStbTuner* getTunerInstance(int tuner) override;
    int getIdleTuner() override;
    int setTunerStatus(int tuner, bool busy) override;
    int setRunningJob(int tuner, unsigned frequency) override;
    int setProviderName(const char* name, int tuner) override;
    int getSignalQuality(_signalQ* quality, int tuner) override;
    int startSIvraScan(int tuner) override;
    int stopSIvraScan(int tuner) override;
    int restartSIvraScan(int tuner, COrmelStbShowChannelData* record) override;
    int startTuningToFrequencyChannel(COrmelStbShowChannelData* record) override;
    // Throws COrmelStbException 110 for a null command.
    int startTuningToFrequency(COrmelStbCommand* command) override;

    // The engines' frontend quality callback: 0 lock lost, 1 lock good.
    static void SivraTunerCallbackMapper(unsigned int event, void* data);

    int checkPIDs(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;
    int getPcrPidFromDB(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;
    int getVideoPidFromDB(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;
    int getAudioPidFromData(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;
    int getChannelVideoFormat(unsigned channel, COrmelStbServiceParams* params) override;
    int getChannelAudioFormat(unsigned channel, COrmelStbServiceParams* params) override;
    int getCAPidFromDB(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;

    // Where the channel data comes from: the controller's reader unless told otherwise.
    void setChannelReader(ChannelReader reader) { reader_ = std::move(reader); }
    // Whether type 17 is named "HE_AAC" (the PR15 r18 board) rather than "AAC": the
    // controller's board unless told otherwise.
    void setHeAacBoard(std::function<bool()> heAac) { heAac_ = std::move(heAac); }
    Sdbl* getSdbl() { return sdbl_.get(); }

private:
    COrmelStbDatabaseInterface* reader() { return reader_ ? reader_() : nullptr; }
    bool validTuner(int tuner) const { return tuner >= 0 && tuner < int(tuners_.size()); }

    std::unique_ptr<Sdbl> sdbl_;
    int nrOfTuners_ = 0;
    std::vector<std::unique_ptr<COrmelStbTuner>> tuners_;
    ChannelReader reader_;
    std::function<bool()> heAac_;
};
