#pragma once
// The frequency sweep of the installation: hands the core one terrestrial raster
// frequency at a time as a scan command, waits for its reply (or its time-out) and goes
// on to the next until the raster is exhausted. The core writes what it finds into the
// channel database; the sweep publishes only its progress ("scan_progress", percent) and
// its end ("scan_done" = "done"). The same class names raster frequencies and lists the
// raster as text, for panels that never start a sweep.
//
// GUI thread only: start, the replies (event) and the time-out run there; listeners are
// called synchronously while a step runs, before its command is posted. The control
// front is not owned. Keep the object until isFinished(): a command in flight names it
// as its sender.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <set>
#include <string>

#include "KvQBoxTimer.h"
#include "KvQDataProvider.h"

class KvSTBControlFactory;

class KvQSTBControlChannelScanner : public KvQDataProvider {
    Q_OBJECT
public:
    static const int SCAN_VHF = 1;
    static const int SCAN_CBL = 2;
    static const int SCAN_UHF = 4;
    static const std::string SCAN_PROGRESS;  // "scan_progress"
    static const std::string SCAN_DONE;      // "scan_done"

    // How long one frequency may take before the sweep moves on: beyond the core's own
    // 40 s per multiplex, so a slow multiplex still finishes.
    static constexpr int kFreqTimeoutMs = 60000;
    // Another time-out (box ms) for the frequencies still to come.
    void setFreqTimeoutMs(int ms) { freqTimeoutMs = ms; }

    struct ScanBand {
        QString prefix;
        bool done = true;
        int firstChannel = 0;
        int firstFreq = 0;
        int lastFreq = 0;
        int step = 0;
        int startFreq = 0;
        int curFreq = 0;
        int curChannel = 0;
    };

    // bands: an OR of SCAN_VHF, SCAN_CBL and SCAN_UHF. Sends nothing.
    explicit KvQSTBControlChannelScanner(int bands);
    ~KvQSTBControlChannelScanner() override;

    // Rewinds the raster and scans its first frequency. A scanner sweeps once.
    void start();
    bool isFinished() const { return finished; }
    int getCurrentFreq() const { return currentFreq; }
    // Advances the sweep position: the next frequency in Hz, 0 at the end.
    int getNextFreq();
    // One step: publishes the progress and posts the next frequency, or ends the sweep.
    void scanFreq();
    // The channel name of the frequency being scanned ("E21"), empty outside the bands.
    QString getMux();
    // The channel name of any frequency: the nearest raster channel within half a step.
    QString getMuxByFreq(long frequency);
    // Appends "E5 177" ... "E69 858" (name, MHz truncated) for the selected bands.
    void getFreqList(QStringList& list);

    int totalFrequencies() const { return totalFreqs; }
    // Whether the core scanned the frequency (Hz) in this sweep: rows of the channel
    // database on a frequency it could not tune are what an earlier sweep left.
    bool wasScanned(long frequency) const { return scannedFreqs.count(int(frequency)) != 0; }
    // The command ID of the scan in flight, 0 when none.
    int pendingCommand() const { return pendingId; }

    bool event(QEvent* e) override;

public slots:
    // Gives up on the current frequency and moves on.
    void passFreq();

private:
    void rewind();
    ScanBand* bandsInOrder(int i);

    KvSTBControlFactory* controlFront = nullptr;
    bool finished = false;
    ScanBand vhfBand, uhfBand, cableBand;
    int totalFreqs = 0;
    int freqCount = 0;
    int currentFreq = 474000000;
    int pendingId = 0;
    int freqTimeoutMs = kFreqTimeoutMs;
    std::set<int> scannedFreqs;
    KvQBoxTimer freqTimer;
};
