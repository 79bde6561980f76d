#pragma once
// DVB subtitles of the current channel: the subtitle PID opened through the DVB subtitle
// library (libdvbsub), its descriptor watched, and each decoded page turned into one
// pixmap and one rectangle per region for the presentation timer, which hands them to
// the panel proxy's subtitle layer at their time.
//
// GUI thread only: the library decodes inside dvb_sub_read_data, called from the
// notifier, and calls newSubs from within it.
#include <QObject>

#include <cstddef>
#include <cstdint>

#include "KvQSTBLiveServices.h"
#include "dvbsub/dvbsub.h"

class QSocketNotifier;
class KvQSTBSubtitleTimer;
class KvQShapeComponent;

class KvQSTBSubManager : public QObject, public KvQSTBSubtitleDecoder {
    Q_OBJECT
public:
    // The lead per region of DVB subtitles, in ms.
    static constexpr unsigned int kLeadPerRegion = 10;

    KvQSTBSubManager();
    ~KvQSTBSubManager() override;

    void openPID(int pid, unsigned char adapter) override;
    void closePID() override;
    int openedPID() const override { return pid; }

    // A decoded page, called back by the library (its buffers are copied).
    void newSubs(unsigned long long pts, DVBSubtitles* page, unsigned char timeOut);
    KvQSTBSubtitleTimer* timer() const { return subtitleTimer; }
    // Where the panel proxy keeps its subtitle layer (its field); read only while the
    // settings object holds a proxy. The product's wiring sets it.
    void setLayerSlot(KvQShapeComponent* const* subtitle) { subtitleSlot = subtitle; }
    // Hands PES bytes to the library as the filter gives them (handleNewData's path).
    void feed(const std::uint8_t* data, std::size_t length) { dvb_sub_feed(dvbSub, data, length); }

public slots:
    void handleNewData(int socket = -1);

private:
    KvQShapeComponent* subtitleLayer() const;

    DvbSub* dvbSub;
    int pid = -1;
    QSocketNotifier* socketNotifier = nullptr;
    KvQSTBSubtitleTimer* subtitleTimer;
    DvbSubCallbacks callbacks{};  // the library keeps a copy; kept here as long as the handle
    bool destroying = false;      // the layers may be gone already: leave them alone
    KvQShapeComponent* const* subtitleSlot = nullptr;
};
