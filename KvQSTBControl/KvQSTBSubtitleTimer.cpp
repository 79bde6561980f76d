#include "KvQSTBSubtitleTimer.h"

#include "KvQBoxTimer.h"
#include "KvSTBControlFactory.h"

KvQSTBSubtitleTimer::KvQSTBSubtitleTimer(unsigned int lead)
    : QObject(nullptr), queue(new QList<_SubtitleTimerData*>()), timer(new KvQBoxTimer(this)), leadPerRegion(lead) {
    timer->setSingleShot(true);
    connect(timer, &KvQBoxTimer::timeout, this, &KvQSTBSubtitleTimer::fire);
}

KvQSTBSubtitleTimer::~KvQSTBSubtitleTimer() {
    reset();
    delete queue;
}

std::uint32_t KvQSTBSubtitleTimer::calculateTimer(std::uint64_t pts, int regions) const {
    return delayAt(decoderTime(), pts, regions);
}

std::uint32_t KvQSTBSubtitleTimer::delayAt(std::uint64_t now, std::uint64_t pts, int regions) const {
    if (now == 0 || now >= pts) return 0;  // no decoder time, or its time has come: at once
    std::uint32_t delay = std::uint32_t((pts - now) / 90);
    const std::uint64_t lead = std::uint64_t(regions < 0 ? 0 : regions) * leadPerRegion;
    delay = delay > lead ? std::uint32_t(delay - lead) : 0;
    return delay > kMaxDelayMs ? 0 : delay;
}

void KvQSTBSubtitleTimer::newSubtitle(unsigned long long pts, QList<QPixmap*>* subImages,
                                      QList<QRect*>* subLocations, QSize& targetScreen, int timeOut) {
    if (!subImages) subImages = new QList<QPixmap*>();
    if (!subLocations) subLocations = new QList<QRect*>();
    queue->append(new _SubtitleTimerData{pts, subImages, subLocations, targetScreen, timeOut});
    if (!timer->isActive()) startForHead();
}

void KvQSTBSubtitleTimer::startForHead() {
    if (queue->isEmpty()) return;
    const _SubtitleTimerData* head = queue->first();
    armedAt = decoderTime();
    timer->start(delayAt(armedAt, head->pts, head->subImages->size()));
}

std::uint64_t KvQSTBSubtitleTimer::decoderTime() const {
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    std::uint64_t now = 0;
    return front && front->tunerCurrentDecoderTime(now) == 0 ? now : 0;
}

void KvQSTBSubtitleTimer::fire() {
    if (queue->isEmpty()) return;
    // Pictures shown late (a busy decoder) move the decoder's clock slower than the box
    // clock: while the video plays on but has not reached the head's time yet, wait for
    // the rest. A decoder that stands still or jumps back hands it on now.
    const std::uint64_t now = decoderTime();
    if (armedAt != 0 && now > armedAt) {
        const _SubtitleTimerData* head = queue->first();
        const std::uint32_t rest = delayAt(now, head->pts, head->subImages->size());
        if (rest > 0) {
            armedAt = now;
            timer->start(rest);
            return;
        }
    }
    _SubtitleTimerData* d = queue->takeFirst();
    handedPts = d->pts;
    emit subtitleImageChanged(d->subImages, d->subLocations, d->targetScreen, d->timeOut);
    release(d, false);  // the receiver took the pixmaps over
    startForHead();
}

void KvQSTBSubtitleTimer::reset() {
    timer->stop();
    while (!queue->isEmpty()) release(queue->takeFirst(), true);
}

void KvQSTBSubtitleTimer::release(_SubtitleTimerData* d, bool withPixmaps) {
    if (withPixmaps) qDeleteAll(*d->subImages);
    qDeleteAll(*d->subLocations);
    delete d->subImages;
    delete d->subLocations;
    delete d;
}
