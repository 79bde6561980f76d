/*
 * Draws subtitle bitmaps over the whole screen. The DVB and teletext managers' timers both signal
 * the same slot, which drops the pictures on show and adds one timed picture per valid region,
 * placed by fractions of the source's screen. A separate slot hides the layer when the subtitle
 * time runs out. The settings object must be registered before the layer is constructed, since the
 * signals are connected only there.
 */
#include "KvQSTBSubtitleLayer.h"

#include <QWidget>
#include <QtDebug>

#include "KvQGUIRelativeSize.h"
#include "KvQGUITimedPixmap.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSubManager.h"
#include "KvQSTBSubtitleTimer.h"
#include "KvQSTBZvbiManager.h"

// The parent argument is ignored, so no QObject parent deletes this layer. A manager that is null
// or of another type is passed over, and the other is still connected.
KvQSTBSubtitleLayer::KvQSTBSubtitleLayer(QObject*) : QObject(nullptr) {
    name = QStringLiteral("SubtitleLayer");
    if (KvQSTBSettingsAccess* s = KvQSTBSettingsAccess::settings) {
        // The direct connection runs the slot inside the emit, while the emitter's lists and its
        // size reference are still there to read.
        if (auto* dvb = dynamic_cast<KvQSTBSubManager*>(s->subManager()))
            connect(dvb->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged, this,
                    &KvQSTBSubtitleLayer::subtitleImageChanged, Qt::DirectConnection);
        if (auto* ttx = dynamic_cast<KvQSTBZvbiManager*>(s->zvbiManager()))
            connect(ttx->timer(), &KvQSTBSubtitleTimer::subtitleImageChanged, this,
                    &KvQSTBSubtitleLayer::subtitleImageChanged, Qt::DirectConnection);
    }
    enabled = false;  // it takes no keys
}

void KvQSTBSubtitleLayer::contextInit() {
    if (initialised) return;
    backgroundColor = parentBackground();
    initialised = true;
}

// The given rectangle is ignored in favour of the root's content area, or the parent's if there is
// no root. Picture fractions therefore refer to the full screen.
void KvQSTBSubtitleLayer::handleDisplayChange(QRect*) {
    KvQShapeInterface* root = getGUIRoot();
    QRect whole = root ? root->getContentRect() : parentContentRect();
    KvQShapeComponent::handleDisplayChange(&whole);
}

// A null or empty image list just clears the screen. An image without a matching rectangle is
// rejected. Rejected pixmaps are deleted here, while the lists and rectangles are left alone.
void KvQSTBSubtitleLayer::subtitleImageChanged(QList<QPixmap*>* subImg, QList<QRect*>* subLoc, QSize& targetScreen,
                                               int timeOut) {
    purgeAllItems();
    const int n = subImg ? subImg->size() : 0;
    for (int i = 0; i < n; ++i) {
        QPixmap* pixmap = subImg->at(i);
        const QRect* r = subLoc && i < subLoc->size() ? subLoc->at(i) : nullptr;
        // Broadcast geometry: a region must lie inside its source's screen.
        const bool usable = pixmap && r && targetScreen.width() > 0 && targetScreen.height() > 0 && r->left() >= 0 &&
                            r->top() >= 0 && r->right() >= r->left() && r->bottom() >= r->top();
        float x = 0, y = 0, w = 0, h = 0;
        if (usable) {
            // QRect's right() is the last pixel inside, hence the + 1. On a 720 wide source, left
            // 180 and right 539 give x = 0.25 and w = 360 / 720 = 0.5.
            x = float(double(r->left()) / targetScreen.width());
            w = float(double(r->right() + 1 - r->left()) / targetScreen.width());
            y = float(double(r->top()) / targetScreen.height());
            h = float(double(r->bottom() + 1 - r->top()) / targetScreen.height());
        }
        // The far edges are tested only here: a region may end exactly at 1.0 but not beyond.
        if (!usable || x + w > 1.0f || y + h > 1.0f) {
            qCritical() << "SubPixmap out of bounds";
            delete pixmap;
            continue;
        }
        auto* picture = new KvQGUITimedPixmap(new KvQGUIRelativeSize(x, y, w, h), pixmap, KvQGUITimedPixmap::Stretch,
                                              timeOut * 1000);
        picture->scalePixmap = true;
        addItem(picture);
        picture->setVisible(true);
    }
    // Reached even when no picture was added, so that the removal of the old ones is painted too.
    setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
}

// The pictures are only hidden with the layer; they stay its items until the next image change
// purges them.
void KvQSTBSubtitleLayer::subtitleTimeExhausted() {
    setVisible(false);
    setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
}
