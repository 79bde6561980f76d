/*
 * Manages the box's tuners over one shared channel database. Construction opens the database,
 * makes the tuners with a pointer to it and hooks up their engines; later calls are checked for a
 * valid tuner number and handed to that tuner. Requests that tune, scan or set the running job go
 * through getTunerInstance(), which throws for a number without a tuner, while the status,
 * provider and signal calls check for themselves and return a code. Engine events travel the other
 * way, through a static callback to the controller. The database must outlive the tuners, so it is
 * made first and freed last.
 */
#include "ormelStbDvb.h"

#include <cstdio>

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbDatabaseFiles.h"
#include "ormelStbException.h"
#include "ormelStbLog.h"
#include "ormelStbShowChannelData.h"
#include "sdbl.h"

COrmelStbDvb::COrmelStbDvb(int dvb, int tuners)
    : reader_([]() -> COrmelStbDatabaseInterface* {
          COrmelStb* stb = COrmelStb::runTime.load();
          return stb ? stb->getChannelInfoDB() : nullptr;
      }),
      heAac_([] {
          COrmelStb* stb = COrmelStb::runTime.load();
          return stb && stb->isPR15r18Configuration();
      }) {
    ormelLog(O_STB_LOG_TRC, "COrmelStbDvb::COrmelStbDvb(): dvb=%d  tuners=%d\n", dvb, tuners);
    const char* path = COrmelStb::getPathToDatabase(COrmelStb::CHANNEL_INFO_DATABASE);
    if (!COrmelStbDatabaseFiles::exists(path)) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbDvb::COrmelStbDvb() cannot create dvb instance\n");
        // The cast fixes the thrown type as int, so a handler for COrmelStbException does not
        // catch it.
        throw static_cast<int>(O_STB_DATABASE_FAILURE);
    }
    try {
        sdbl_ = std::make_unique<Sdbl>(path);
    } catch (...) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbDvb::COrmelStbDvb(): allocation failure!\n");
        throw;
    }
    setNrOfTuners(tuners);
    for (int i = 0; i < nrOfTuners_; ++i) {
        try {
            tuners_.push_back(std::make_unique<COrmelStbTuner>(i, sdbl_.get()));
        } catch (...) {
            std::printf("STB allocation failure!\n");
            throw;
        }
        COrmelStbTuner* tuner = tuners_.back().get();
        // Installed before init(), so an event raised from then on already finds its receiver.
        tuner->engine().set_stb_event_callback(&COrmelStbDvb::SivraTunerCallbackMapper);
        ormelLog(O_STB_LOG_TRC, "COrmelStbDvb::COrmelStbDvb()  tunerInstances[%d]=%p\n", i, static_cast<void*>(tuner));
        tuner->init();
    }
}

COrmelStbDvb::~COrmelStbDvb() {
    ormelLog(O_STB_LOG_TRC, "COrmelStbDvb::~COrmelStbDvb() ENTER\n");
    // The tuners hold a plain pointer to the database, so they have to be gone before it is freed.
    tuners_.clear();
    std::printf("COrmelStbDvb::~COrmelStbDvb() DELETE sdbl=%p\n", static_cast<void*>(sdbl_.get()));
    sdbl_.reset();
    ormelLog(O_STB_LOG_TRC, "COrmelStbDvb::~COrmelStbDvb() EXIT\n");
}

int COrmelStbDvb::setNrOfTuners(int n) {
    // Leaves 0 and 1. With 0 the constructor makes no tuner, and getTunerInstance() then throws
    // for any number.
    if (n >= 2 || n < 0) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbDvb::setNrOfTuners() %d tuners asked for, one is supported\n", n);
        ORMEL_THROW(O_STB_START_FAILURE);
    }
    nrOfTuners_ = n;
    return 0;
}

COrmelStbTuner* COrmelStbDvb::getTunerInstance(int tuner) {
    // The board's count and the tuners really made are separate limits; the second keeps the index
    // inside the vector.
    if (tuner < 0 || tuner >= COrmelStb::getAvailableTuners() || !validTuner(tuner)) ORMEL_THROW(O_STB_NO_SUCH_TUNER);
    return tuners_[size_t(tuner)].get();
}

int COrmelStbDvb::getIdleTuner() {
    for (int i = 0; i < COrmelStb::getAvailableTuners() && validTuner(i); ++i)
        if (!tuners_[size_t(i)]->getActive()) return i;
    return -1;
}

int COrmelStbDvb::setTunerStatus(int tuner, bool busy) {
    // Unlike getTunerInstance(), a number without a tuner is ignored and answered with 0.
    if (tuner < 0 || tuner >= COrmelStb::getAvailableTuners() || !validTuner(tuner)) return 0;
    COrmelStbTuner* t = tuners_[size_t(tuner)].get();
    if (busy)
        t->increaseJobCount();
    else
        t->decreaseJobCount();
    t->setActive(busy);
    ormelLog(O_STB_LOG_INF, "COrmelStbDvb::setTunerStatus() EXIT tuner=%d jobCount=%d status=%d\n", tuner,
             t->getJobCount(), t->getActive() ? 1 : 0);
    return 0;
}

int COrmelStbDvb::setRunningJob(int tuner, unsigned frequency) {
    getTunerInstance(tuner)->setFrequency(frequency);
    return 0;
}

int COrmelStbDvb::setProviderName(const char* name, int tuner) {
    // nrOfTuners_ is tested too because setNrOfTuners() can lower it later without removing tuners
    // from the vector.
    if (!validTuner(tuner) || tuner >= nrOfTuners_) return O_STB_BAD_PARAMETER;
    return tuners_[size_t(tuner)]->setProviderName(name);
}

int COrmelStbDvb::getSignalQuality(_signalQ* quality, int tuner) {
    if (!quality || !validTuner(tuner) || tuner >= nrOfTuners_) return O_STB_BAD_PARAMETER;
    return tuners_[size_t(tuner)]->getSignalQuality(quality);
}

int COrmelStbDvb::startSIvraScan(int tuner) {
    getTunerInstance(tuner)->startSivra();
    return 0;
}

int COrmelStbDvb::stopSIvraScan(int tuner) {
    getTunerInstance(tuner)->stopSivra();
    return 0;
}

int COrmelStbDvb::restartSIvraScan(int tuner, COrmelStbShowChannelData* record) {
    // A null record answers 0 here, before the tuner number is looked at, but -1 in the two start
    // calls below.
    if (!record) return 0;
    return getTunerInstance(tuner)->tuneToFrecuencyChannel(record);
}

int COrmelStbDvb::startTuningToFrequencyChannel(COrmelStbShowChannelData* record) {
    if (!record) return -1;
    try {
        return getTunerInstance(record->getTuner())->tuneToFrecuencyChannel(record);
    } catch (...) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbDvb:: startTuningToFrequencyChannel(): caught an exception\n");
        throw;
    }
}

int COrmelStbDvb::startTuningToFrequency(COrmelStbCommand* command) {
    if (!command) ORMEL_THROW(O_STB_NO_SUCH_TUNER);
    // The cast is unchecked: the caller must pass a command whose data is a
    // COrmelStbShowChannelData.
    auto* record = static_cast<COrmelStbShowChannelData*>(command->getCommandData());
    if (!record) return -1;
    // Starts the engine before the tune request, and throws 110 first if the record names no
    // existing tuner.
    startSIvraScan(record->getTuner());
    return getTunerInstance(record->getTuner())->tuneToFrequency(command);
}

// Static because the engine gets it without a manager object; data is passed on unread.
void COrmelStbDvb::SivraTunerCallbackMapper(unsigned int event, void* data) {
    switch (event) {
    case 0:
        COrmelStb::postInternalEventCb(O_STB_FRONTEND_LOCK_LOST, data);
        break;
    case 1:
        COrmelStb::postInternalEventCb(O_STB_FRONTEND_LOCK_GOOD, data);
        break;
    default:
        ormelLog(O_STB_LOG_ERR, "%s: unknown frontend event %d from the engine\n", __func__, int(event));
        break;
    }
}
