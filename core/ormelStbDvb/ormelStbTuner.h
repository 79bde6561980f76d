#pragma once
// One DVB-T tuner of the core: owns the service-information engine of its adapter, tunes
// for live viewing and for channel scans, switches SI scanning on and off, reads the
// signal figures and counts the jobs that use it.
//
// Threads: "STBmain" calls the operations and alone changes the active flag, the job count
// and the SI scan flag. The engine's scan thread calls sivraCallback and
// changeInDatabaseCallback; they only answer a command or post a notice.
//
// Scan answers: an accepted scan tune is answered exactly once, OK or Failure 105, by the
// engine's tune callback, or with Failure 105 when a later tune on this tuner replaces
// the scan before the engine answered it, or when the tuner is destroyed first. The
// engine is handed a ticket number, not the command, so a late callback for a command
// already answered finds nothing.
#include <cstdint>
#include <memory>

#include "ormelStbDvbInterface.h"
#include "ormelStbSivra.h"

class COrmelStbCommand;
class COrmelStbShowChannelData;
class Sdbl;

class COrmelStbTuner : public COrmelStbTunerInterface {
public:
    // Creates the engine of adapter `tuner` over the shared database; throws the integer
    // 118 when it cannot.
    COrmelStbTuner(int tuner, Sdbl* sdbl);
    ~COrmelStbTuner() override;
    COrmelStbTuner(const COrmelStbTuner&) = delete;
    COrmelStbTuner& operator=(const COrmelStbTuner&) = delete;

    static COrmelStbSivra* createInfoInstance(int tuner, Sdbl* sdbl);

    // Frequency and job count 0, then idle.
    void init();
    // True makes it active; false makes it idle only when no job uses it.
    void setActive(bool active);
    bool getActive() override { return active_; }
    int getNr() override { return nr_; }
    void setNr(int nr) { nr_ = nr; }
    void setFrequency(unsigned frequency) { frequency_ = frequency; }
    unsigned getFrequency() override { return frequency_; }
    int getJobCount() override { return jobCount_; }
    void increaseJobCount() { ++jobCount_; }
    void decreaseJobCount() {
        if (jobCount_ > 0) --jobCount_;
    }

    COrmelStbSivraInterface* getSivraInstance() override { return sivra_.get(); }
    Sivra& engine() { return sivra_->engine(); }
    void startSivra();
    void stopSivra();
    bool isSivraScanning() override { return sivraScanning_; }
    void setSivraStatus(bool on) { sivraScanning_ = on; }

    // Live tune to the record's frequency and channel: 0 accepted (the record's tuner set
    // to this one), -1 refused (no frequency, no frontend, or the engine refused).
    int tuneToFrecuencyChannel(COrmelStbShowChannelData* record);
    // Scan tune for a ScanChannels command: 0 accepted (answered later), -1 refused.
    int tuneToFrequency(COrmelStbCommand* command);

    // The engine's tune callback: the ticket of a scan and its result (0 done).
    static void sivraCallback(void* ticket, int result);
    // The engine's database-change callback: notice 3004 with the change bits.
    static void changeInDatabaseCallback(int bits);

    float getSignalStrength() { return sivra_->fe_strength(); }
    float getSNR() { return sivra_->fe_snr(); }
    float getBER() { return sivra_->fe_ber(); }
    int getUncorrectedBlocks() { return 0; }
    int getSignalQuality(_signalQ* quality) override;
    int setSignalStrengthOKlevel(int level) override;
    int setProviderName(const char*) { return 0; }

private:
    // Answers the scan still outstanding on this tuner with Failure 105.
    void dropPendingScan();

    bool active_ = false;
    int nr_ = 0;
    unsigned frequency_ = 0;
    std::unique_ptr<COrmelStbSivra> sivra_;
    int jobCount_ = 0;
    bool sivraScanning_ = false;
    // The ticket of the scan this tuner's engine has not answered yet (scan registry's lock).
    uintptr_t pendingScan_ = 0;
    unsigned pendingScanFrequency_ = 0;
};
