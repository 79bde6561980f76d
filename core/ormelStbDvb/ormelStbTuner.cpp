#include "ormelStbTuner.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbLog.h"
#include "ormelStbShowChannelData.h"

namespace {

// Frequencies of one multiplex: the engine treats a live tune within the frontend's
// tolerance of the tuned frequency as no change; multiplexes are 7 MHz apart at least.
constexpr long kSameMultiplexHz = 1000000;

bool sameMultiplex(unsigned a, unsigned b) { return std::labs(long(a) - long(b)) <= kSameMultiplexHz; }

// Scans handed to an engine and not answered yet, by ticket.
struct PendingScan {
    COrmelStbCommand* command;
    COrmelStbTuner* tuner;
    uintptr_t* tunersTicket;  // the tuner's pendingScan_
};
std::mutex gScanMutex;
std::map<uintptr_t, PendingScan> gScans;
uintptr_t gNextTicket = 1;

// Takes the scan of the ticket out of the registry; null when it was answered already.
COrmelStbCommand* takeScan(uintptr_t ticket) {
    std::lock_guard<std::mutex> g(gScanMutex);
    auto it = gScans.find(ticket);
    if (it == gScans.end()) return nullptr;
    COrmelStbCommand* command = it->second.command;
    if (*it->second.tunersTicket == ticket) *it->second.tunersTicket = 0;
    gScans.erase(it);
    return command;
}

void answerScan(COrmelStbCommand* command, int result) {
    if (!command) return;
    if (result == 0)
        command->replyOK();
    else
        command->replyError(O_STB_TUNE_FAILED);
}

}  // namespace

COrmelStbTuner::COrmelStbTuner(int tuner, Sdbl* sdbl) {
    ormelLog(O_STB_LOG_TRC, "COrmelStbTuner::COrmelStbTuner() ENTER tun=%d sdbl=%p\n", tuner, static_cast<void*>(sdbl));
    setNr(tuner);
    init();
    sivra_.reset(createInfoInstance(tuner, sdbl));
    setSivraStatus(false);
    if (!sivra_) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbTuner::COrmelStbTuner() cannot create dvb instance\n");
        throw static_cast<int>(O_STB_ALLOCATION_FAILURE);
    }
}

COrmelStbTuner::~COrmelStbTuner() {
    ormelLog(O_STB_LOG_TRC, "COrmelStbTuner::~COrmelStbTuner(%d) delete sivraInstance=%p\n", nr_,
             static_cast<void*>(sivra_.get()));
    // The engine's threads end here, so no tune callback can come after.
    sivra_.reset();
    dropPendingScan();
}

COrmelStbSivra* COrmelStbTuner::createInfoInstance(int tuner, Sdbl* sdbl) {
    auto engine = std::make_unique<Sivra>(tuner, 0, 0, sdbl, true, &COrmelStbTuner::changeInDatabaseCallback);
    engine->set_verbosity(1);
    return new COrmelStbSivra(std::move(engine));
}

void COrmelStbTuner::init() {
    frequency_ = 0;
    jobCount_ = 0;
    setActive(false);
}

void COrmelStbTuner::setActive(bool active) {
    if (active)
        active_ = true;
    else if (jobCount_ == 0)
        active_ = false;
}

void COrmelStbTuner::startSivra() {
    if (sivraScanning_) return;
    ormelLog(O_STB_LOG_DMP, " *********** START SIVRA ***************\n");
    engine().set_scan(true);
    sivraScanning_ = true;
}

void COrmelStbTuner::stopSivra() {
    if (!sivraScanning_) return;
    ormelLog(O_STB_LOG_DMP, " *********** STOP SIVRA ***************\n");
    engine().set_scan(false);
    sivraScanning_ = false;
}

void COrmelStbTuner::dropPendingScan() {
    uintptr_t ticket;
    {
        std::lock_guard<std::mutex> g(gScanMutex);
        ticket = pendingScan_;
    }
    if (!ticket) return;
    COrmelStbCommand* command = takeScan(ticket);
    if (command) ormelLog(O_STB_LOG_TRC, "COrmelStbTuner(%d): a scan ends unanswered by the engine\n", nr_);
    answerScan(command, -1);
}

int COrmelStbTuner::tuneToFrecuencyChannel(COrmelStbShowChannelData* record) {
    if (!record) return -1;
    const unsigned frequency = record->getFrequency();
    ormelLog(O_STB_LOG_TRC, "COrmelStbTuner::tuneToFrecuencyChannel() tuner=%d freq=%u ch=%d\n", nr_, frequency,
             record->getChannel());
    // A channel without a frequency has never been found on the air: the engine would take
    // it as a request and report success.
    if (frequency == 0) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbTuner::tuneToFrecuencyChannel() channel %d has no frequency\n",
                 record->getChannel());
        return -1;
    }
    // The engine takes a live tune as a request even without a frontend to tune.
    if (!engine().has_frontend()) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbTuner::tuneToFrecuencyChannel() tuner %d has no frontend\n", nr_);
        return -1;
    }
    startSivra();
    if (engine().tune_to_freq(int(frequency), record->getChannel(), nullptr, nullptr) == 0) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbTuner::tuneToFrecuencyChannel() refused, strength=%f\n",
                 double(getSignalStrength()));
        return -1;
    }
    // Another multiplex replaces the engine's request: a scan it has not answered ends.
    bool replaced;
    {
        std::lock_guard<std::mutex> g(gScanMutex);
        replaced = pendingScan_ && !sameMultiplex(pendingScanFrequency_, frequency);
    }
    if (replaced) dropPendingScan();
    record->setTuner(nr_);
    setActive(true);
    return 0;
}

int COrmelStbTuner::tuneToFrequency(COrmelStbCommand* command) {
    auto* record = command ? static_cast<COrmelStbShowChannelData*>(command->getCommandData()) : nullptr;
    if (!record) return -1;
    const unsigned frequency = record->getFrequency();
    ormelLog(O_STB_LOG_TRC, "COrmelStbTuner::tuneToFrequency() tuner=%d freq=%u\n", nr_, frequency);
    startSivra();
    uintptr_t ticket;
    {
        std::lock_guard<std::mutex> g(gScanMutex);
        ticket = gNextTicket++;
        gScans[ticket] = PendingScan{command, this, &pendingScan_};
    }
    if (engine().tune_to_freq(int(frequency), reinterpret_cast<void*>(ticket), &COrmelStbTuner::sivraCallback) == 0) {
        takeScan(ticket);
        ormelLog(O_STB_LOG_INF, "COrmelStbTuner::tuneToFrequency() nothing received on freq=%u\n", frequency);
        return -1;
    }
    // This request replaced the engine's earlier one, which it will not answer.
    dropPendingScan();
    {
        std::lock_guard<std::mutex> g(gScanMutex);
        // Unless the engine answered already (a scan that ended at once).
        if (gScans.count(ticket)) {
            pendingScan_ = ticket;
            pendingScanFrequency_ = frequency;
        }
    }
    setFrequency(frequency);
    record->setTuner(nr_);
    return 0;
}

void COrmelStbTuner::sivraCallback(void* ticket, int result) {
    ormelLog(O_STB_LOG_TRC, "COrmelStbTuner::sivraCallback() ticket=%p result=%d\n", ticket, result);
    if (!ticket) return;
    answerScan(takeScan(reinterpret_cast<uintptr_t>(ticket)), result);
}

void COrmelStbTuner::changeInDatabaseCallback(int bits) {
    ormelLog(O_STB_LOG_TRC, "COrmelStbTuner::changeInDatabaseCallback() ENTER code=%d\n", bits);
    if (COrmelStb* stb = COrmelStb::runTime.load()) stb->messageToPostOffice(O_STB_DATABASE_CHANGED, bits);
}

int COrmelStbTuner::getSignalQuality(_signalQ* quality) {
    if (!quality) return O_STB_BAD_PARAMETER;
    quality->ber = getBER();
    quality->strength = getSignalStrength();
    quality->snr = getSNR();
    quality->uncorrectedBlocks = getUncorrectedBlocks();
    ormelLog(O_STB_LOG_INF, "COrmelStbTuner::getSignalQuality() ber=%f snr=%f\n", double(quality->ber),
             double(quality->snr));
    return 0;
}

int COrmelStbTuner::setSignalStrengthOKlevel(int level) { return level >= 1 && level <= 3 ? 0 : O_STB_BAD_PARAMETER; }
