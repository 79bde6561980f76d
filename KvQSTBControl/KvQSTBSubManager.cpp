/*
 * Carries subtitle data from the demux to the presentation timer. openPID() has the library open
 * the PID and puts a notifier on the descriptor; each activation runs handleNewData(), and from
 * within that read the library calls newData() and so newSubs() with a decoded page. newSubs()
 * checks and copies the regions and queues them in the timer. closePID() undoes this and empties
 * the queue, also on a change of PID and in the destructor.
 */
#include "KvQSTBSubManager.h"

#include <QCoreApplication>
#include <QImage>
#include <QSocketNotifier>
#include <QVector>
#include <QtDebug>

#include <cstdio>

#include "KvQSTBSettingsAccess.h"
#include "KvQShapeComponent.h"
#include "KvQSTBSubtitleTimer.h"

namespace {

constexpr int kSdWidth = 720, kSdHeight = 576;  // the grid without a display definition

void newData(DvbSub*, guint64 pts, DVBSubtitles* subs, guint8 timeOut, gpointer self) {
    static_cast<KvQSTBSubManager*>(self)->newSubs(pts, subs, timeOut);
}

// Why a region cannot be shown on the target, or null. Broadcast geometry: nothing is
// taken on trust.
const char* refusal(const DVBSubtitleRect& r, const QSize& target) {
    if (r.w <= 0 || r.h <= 0) return "it is empty";
    if (r.x < 0 || r.y < 0) return "it begins off the page";
    if (r.rowstride < r.w) return "its lines are shorter than its width";
    if (r.bits > 8) return "it has more than 256 colours";
    if (!r.pixels || !r.palette) return "it has no pixels";
    // Widened to 64 bits so that the sums cannot overflow; on a 720 wide page, x 700 with w 20
    // still fits.
    if (qint64(r.x) + r.w > target.width() || qint64(r.y) + r.h > target.height()) return "it lies outside the page";
    return nullptr;
}

}  // namespace

KvQSTBSubManager::KvQSTBSubManager() : QObject(nullptr), subtitleTimer(new KvQSTBSubtitleTimer(kLeadPerRegion)) {
    dvbSub = dvb_sub_new();
    callbacks.new_data = &newData;
    dvb_sub_set_callbacks(dvbSub, &callbacks, this);
}

KvQSTBSubManager::~KvQSTBSubManager() {
    // Must come before closePID(), which would otherwise purge the layer through subtitleLayer().
    destroying = true;
    closePID();
    g_object_unref(dvbSub);
    delete subtitleTimer;
}

KvQShapeComponent* KvQSTBSubManager::subtitleLayer() const {
    KvQSTBSettingsAccess* s = destroying ? nullptr : KvQSTBSettingsAccess::settings;
    if (!s || !s->proxy() || !subtitleSlot) return nullptr;  // no proxy: no layer
    return *subtitleSlot;
}

void KvQSTBSubManager::openPID(int newPid, unsigned char adapter) {
    if (pid == newPid) return;
    if (pid >= 0) closePID();
    pid = newPid;
    if (KvQShapeComponent* layer = subtitleLayer()) layer->setVisible(true);
    char path[32];
    std::snprintf(path, sizeof path, "/dev/dvb/adapter%u/demux0", unsigned(adapter));
    const int fd = dvb_sub_open_pid(dvbSub, guint16(newPid), path);
    if (fd >= 0) {
        socketNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
        connect(socketNotifier, SIGNAL(activated(int)), this, SLOT(handleNewData(int)));
        return;
    }
    // Back to -1, or a retry with the same PID would return at the first check.
    pid = -1;
    dvb_sub_close_pid(dvbSub);
    qCritical() << "Error in file handle from dvbsub handle=" << fd;
}

void KvQSTBSubManager::closePID() {
    // Comes before the pid check, so pages queued through feed() are dropped even when no PID is
    // open.
    subtitleTimer->reset();
    if (pid < 0) return;
    if (KvQShapeComponent* layer = subtitleLayer()) layer->purgeAllItems();
    if (socketNotifier) {
        socketNotifier->disconnect(this);
        delete socketNotifier;
        socketNotifier = nullptr;
    }
    dvb_sub_close_pid(dvbSub);
    pid = -1;
}

void KvQSTBSubManager::handleNewData(int socket) {
    if (socket < 0 && socketNotifier) socket = int(socketNotifier->socket());
    dvb_sub_read_data(dvbSub, socket);
}

void KvQSTBSubManager::newSubs(unsigned long long pts, DVBSubtitles* page, unsigned char timeOut) {
    // The two lists grow in step: a refused region enters neither, so equal indexes belong
    // together.
    auto* images = new QList<QPixmap*>();
    auto* locations = new QList<QRect*>();
    QSize target(kSdWidth, kSdHeight);
    if (page && page->display_width > 0 && page->display_height > 0)
        target = QSize(page->display_width, page->display_height);
    for (guint32 i = 0; page && page->rects && i < page->num_rects; ++i) {
        const DVBSubtitleRect* r = page->rects[i];
        if (!r) continue;
        if (const char* why = refusal(*r, target)) {
            qWarning("DVB subtitle region %d,%d %dx%d refused: %s", r->x, r->y, r->w, r->h, why);
            continue;
        }
        QImage image(r->pixels, r->w, r->h, r->rowstride, QImage::Format_Indexed8);
        // Every index has an entry: one past the region's colours is transparent.
        QVector<QRgb> colours(256, 0u);
        // refusal() has limited bits to 8, so n is at most 256 and stays inside the table; 4 bits
        // fill entries 0 to 15.
        const int n = 1 << r->bits;
        for (int c = 0; c < n; ++c) colours[c] = r->palette[c];
        image.setColorTable(colours);
        // A raster pixmap may share the image's buffer, which is the library's: copy it.
        images->append(new QPixmap(QPixmap::fromImage(image.copy())));
        // The corner is inclusive, hence the -1: x 100 with w 50 ends at 149.
        locations->append(new QRect(QPoint(r->x, r->y), QPoint(r->x + r->w - 1, r->y + r->h - 1)));
    }
    // The timer takes over both lists. A page without usable regions is queued too, with empty
    // lists, and takes its turn like the others.
    subtitleTimer->newSubtitle(pts, images, locations, target, timeOut);
}
