#pragma once
// Holds subtitle pictures until the live video reaches their presentation time stamp,
// then hands them on, one at a time and in the order received, through
// subtitleImageChanged. Each is handed on its number of regions times leadPerRegion ms
// early (the layer needs that long to show it). The wait runs on the box clock
// (KvQBoxTimer) against the live decoder's clock (the control front's
// tunerCurrentDecoderTime), so a test that moves the box clock moves it too; when the
// wait ends with the video playing but behind, the rest is waited for.
//
// GUI thread only. The receiver of subtitleImageChanged (connected directly) takes the
// pixmaps over; the lists and rectangles stay the timer's and are deleted after it returns.
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QSize>

#include <cstdint>

class KvQBoxTimer;

class KvQSTBSubtitleTimer : public QObject {
    Q_OBJECT
public:
    // Subtitles further ahead than this are shown at once (a broken time stamp).
    static constexpr std::uint32_t kMaxDelayMs = 180000;

    explicit KvQSTBSubtitleTimer(unsigned int lead);
    ~KvQSTBSubtitleTimer() override;

    // Queues one subtitle (pts 90 kHz on the live decoder's clock; an empty list clears);
    // the lists and their items pass to the timer. timeOut: display time in seconds.
    void newSubtitle(unsigned long long pts, QList<QPixmap*>* subImages, QList<QRect*>* subLocations,
                     QSize& targetScreen, int timeOut);
    // Stops waiting and deletes every queued subtitle with its pixmaps.
    void reset();
    // Milliseconds to wait for a subtitle of `regions` regions at pts, from now.
    std::uint32_t calculateTimer(std::uint64_t pts, int regions) const;

    int queued() const { return queue ? queue->size() : 0; }
    // The time stamp of the subtitle handed on last (0 before the first).
    std::uint64_t lastHandedPts() const { return handedPts; }
    unsigned int lead() const { return leadPerRegion; }

signals:
    void subtitleImageChanged(QList<QPixmap*>* subImages, QList<QRect*>* subLocations, QSize& targetScreen,
                              int timeOut);

private:
    struct _SubtitleTimerData {
        std::uint64_t pts;
        QList<QPixmap*>* subImages;
        QList<QRect*>* subLocations;
        QSize targetScreen;
        int timeOut;
    };
    void fire();
    void startForHead();
    // The live decoder's clock; 0 when there is none.
    std::uint64_t decoderTime() const;
    // calculateTimer at the decoder time `now`.
    std::uint32_t delayAt(std::uint64_t now, std::uint64_t pts, int regions) const;
    static void release(_SubtitleTimerData* d, bool withPixmaps);

    QList<_SubtitleTimerData*>* queue;
    KvQBoxTimer* timer;  // running while the head of the queue waits
    unsigned int leadPerRegion;
    std::uint64_t handedPts = 0;
    std::uint64_t armedAt = 0;  // the decoder's clock when the head's wait began
};
