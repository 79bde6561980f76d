/*
 * Steps a tuner through up to three frequency bands, one command at a time. scanFreq takes the
 * next position from getNextFreq, publishes the percentage, posts the command and arms the timer;
 * the matching reply in event, or the timer through passFreq, calls scanFreq again until
 * getNextFreq returns 0. The band cursors, currentFreq and freqCount serve the sweep, getMux and
 * getFreqList alike, so code that moves them for another purpose has to put them back.
 */
#include "KvQSTBControlChannelScanner.h"

#include <QDebug>
#include <QEvent>

#include "KvQSTBCommandInterface.h"
#include "KvQSTBSettingsAccess.h"
#include "KvSTBControlFactory.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

const std::string KvQSTBControlChannelScanner::SCAN_PROGRESS = "scan_progress";
const std::string KvQSTBControlChannelScanner::SCAN_DONE = "scan_done";

namespace {

KvQSTBControlChannelScanner::ScanBand makeBand(const char* prefix, int firstChannel, int firstFreq, int lastFreq,
                                               int step) {
    KvQSTBControlChannelScanner::ScanBand b;
    b.prefix = QLatin1String(prefix);
    b.firstChannel = firstChannel;
    b.firstFreq = firstFreq;
    b.lastFreq = lastFreq;
    b.step = step;
    // The cursor starts one step early because getNextFreq advances before it returns: for the
    // band at 177500000 Hz it starts at 170500000 Hz and channel 4, and the first advance gives
    // channel 5.
    b.startFreq = firstFreq - step;
    b.curFreq = b.startFreq;
    b.curChannel = firstChannel - 1;
    return b;
}

}  // namespace

KvQSTBControlChannelScanner::KvQSTBControlChannelScanner(int bands) {
    setDataByName(SCAN_DONE, "");
    setDataByName(SCAN_PROGRESS, "0");
    vhfBand = makeBand("E", 5, 177500000, 226500000, 7000000);
    cableBand = makeBand("S", 16, 274000000, 410000000, 8000000);
    uhfBand = makeBand("E", 21, 474000000, 858000000, 8000000);
    const int flags[3] = {SCAN_VHF, SCAN_CBL, SCAN_UHF};
    for (int i = 0; i < 3; ++i) {
        ScanBand* b = bandsInOrder(i);
        b->done = !(bands & flags[i]);
        // Both ends count, hence the added 1: 474 to 858 MHz in steps of 8 MHz is 48 steps but 49
        // frequencies.
        if (!b->done) totalFreqs += 1 + int(double(b->lastFreq - b->firstFreq) / b->step);
    }
    controlFront = KvSTBControlFactory::getSTBControl();
    freqTimer.setSingleShot(true);
    connect(&freqTimer, &KvQBoxTimer::timeout, this, &KvQSTBControlChannelScanner::passFreq);
}

KvQSTBControlChannelScanner::~KvQSTBControlChannelScanner() { freqTimer.stop(); }

KvQSTBControlChannelScanner::ScanBand* KvQSTBControlChannelScanner::bandsInOrder(int i) {
    return i == 0 ? &vhfBand : i == 1 ? &cableBand : &uhfBand;
}

void KvQSTBControlChannelScanner::rewind() {
    for (int i = 0; i < 3; ++i) {
        ScanBand* b = bandsInOrder(i);
        b->curFreq = b->startFreq;
        b->curChannel = b->firstChannel - 1;
    }
}

void KvQSTBControlChannelScanner::start() {
    scannedFreqs.clear();
    rewind();
    scanFreq();
}

int KvQSTBControlChannelScanner::getNextFreq() {
    ++freqCount;
    for (int i = 0; i < 3; ++i) {
        ScanBand* b = bandsInOrder(i);
        // A band that is used up rests with curFreq at lastFreq and is passed over here, so the
        // call after 226500000 Hz goes on with the next selected band.
        if (b->done || b->curFreq >= b->lastFreq) continue;
        b->curFreq += b->step;
        ++b->curChannel;
        if (b->curFreq <= b->lastFreq) {
            currentFreq = b->curFreq;
            return currentFreq;
        }
        b->done = true;
        b->curFreq += b->step;
    }
    return 0;
}

void KvQSTBControlChannelScanner::scanFreq() {
    if (finished) return;
    freqTimer.stop();
    // Cleared before the listeners run, so a reply to the previous command can no longer match.
    pendingId = 0;
    const int freq = getNextFreq();
    if (freq == 0) {
        // Set before publishing, so a listener that calls scanFreq again returns at once.
        finished = true;
        setDataByName(SCAN_PROGRESS, "100");
        setDataByName(SCAN_DONE, "done");
        return;
    }
    // Counts frequencies handed out, not answered: with 49 in all, the first shows 2 and the last
    // shows 100 before its reply is in. With no band selected getNextFreq has already returned 0,
    // so totalFreqs is not 0 here.
    const int percent = int((freqCount * 100.0) / totalFreqs);
    const int step = freqCount;
    setDataByName(SCAN_PROGRESS, QString::number(percent));
    if (finished || freqCount != step) return;  // a listener took the sweep further itself
    controlFront = KvSTBControlFactory::getSTBControl();
    pendingId = controlFront ? controlFront->tunerSendScanCommand(this, unsigned(freq)) : 0;
    // No reply comes for a command that was not posted: move on at the next turn of the
    // loop instead of waiting for ever.
    freqTimer.start(pendingId ? freqTimeoutMs : 0);
}

bool KvQSTBControlChannelScanner::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler CrtChanScan!";
        return true;
    }
    // Timers, deferred deletes and queued calls are Qt's.
    if (!KvQSTBSettingsAccess::settings || int(e->type()) != KvQSTBSettingsAccess::settings->replyEventType())
        return KvQDataProvider::event(e);
    COrmelStbShowChannelData* record = static_cast<COrmelQtEvent*>(e)->getData();
    if (!record) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    const int command = record->getCommand();
    const int id = record->getID();
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    if (command == KvQSTBCommandInterface::ScanChannels) {
        const int code = record->getErrorCode();
        if (front) front->releaseDataObj(record);
        // Only the answer to the frequency in flight moves the sweep on (success and
        // failure alike); a late answer to a frequency given up is dropped.
        if (id != 0 && id == pendingId) {
            // Must come before scanFreq, which overwrites currentFreq with the next frequency.
            if (code == 0) scannedFreqs.insert(currentFreq);
            scanFreq();
        }
        return true;
    }
    qCritical() << "Event was unknown cmd=" << command;
    if (front) front->releaseDataObj(record);
    return true;
}

// The frequency given up stays out of scannedFreqs, and scanFreq clears pendingId, so an answer
// that still arrives is dropped.
void KvQSTBControlChannelScanner::passFreq() {
    qCritical() << "Error: Scan freq did not return with event for freq=" << currentFreq;
    scanFreq();
}

QString KvQSTBControlChannelScanner::getMux() {
    for (int i = 0; i < 3; ++i) {
        ScanBand* b = bandsInOrder(i);
        if (!b->done && b->firstFreq <= currentFreq && currentFreq <= b->lastFreq)
            return b->prefix + QString::number(b->curChannel);
    }
    return QString();
}

QString KvQSTBControlChannelScanner::getMuxByFreq(long frequency) {
    const int64_t f = frequency;
    for (int i = 0; i < 3; ++i) {
        // done is not consulted, so bands left out of the sweep are named too.
        const ScanBand* b = bandsInOrder(i);
        const int64_t half = b->step / 2;
        // Nearest raster channel; a frequency exactly half a step beyond either end of a
        // band belongs to none.
        if (f <= int64_t(b->firstFreq) - half || f >= int64_t(b->lastFreq) + half) continue;
        const int64_t offset = f - b->firstFreq;
        // Adding half a step rounds to the nearest channel, and a tie goes up: 482166000 Hz has
        // offset 8166000, plus 4000000 is 12166000, divided by 8000000 gives index 1, E22.
        // Slightly below the first channel the index stays 0.
        const int64_t index = offset > 0 ? (offset + half) / b->step : 0;
        return b->prefix + QString::number(b->firstChannel + index);
    }
    return QString();
}

void KvQSTBControlChannelScanner::getFreqList(QStringList& list) {
    // Walks the raster on copies, so a sweep in progress keeps its place.
    const ScanBand saved[3] = {vhfBand, cableBand, uhfBand};
    // getNextFreq moves these two as well as the bands; left changed, they would distort the
    // percentage and the frequency a reply is recorded under.
    const int savedFreq = currentFreq, savedCount = freqCount;
    for (int i = 0; i < 3; ++i) {
        ScanBand* b = bandsInOrder(i);
        b->curFreq = b->startFreq;
        b->curChannel = b->firstChannel - 1;
    }
    for (int f = getNextFreq(); f > 0; f = getNextFreq())
        list.append(getMux() + QLatin1Char(' ') + QString::number(f / 1000000));
    vhfBand = saved[0];
    cableBand = saved[1];
    uhfBand = saved[2];
    currentFreq = savedFreq;
    freqCount = savedCount;
}
