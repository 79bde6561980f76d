/*
 * Shows the decoder's teletext pages on the canvas and turns remote keys into page requests. A key
 * press or a first showing asks the decoder for a page. Its image comes back by signal, and a full
 * page becomes a new picture in pageHolder while a partial one is painted into the page already
 * there. pageBuffer points at the pixmap of that picture, so the two must go together. contextInit
 * builds the panels, and images that come before it are dropped.
 */
#include "KvQSTBTeletextLayer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <QtDebug>

#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProxy.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUITimedPixmap.h"
#include "KvQKeys.h"
#include "KvQPainter.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBZvbiManager.h"

const char* const KvQSTBTeletextLayer::PAGE_NUMBER = "page_number";
const char* const KvQSTBTeletextLayer::PANEL_NAME = "panel_name";

namespace {
constexpr int kScreenRatioSingle = 2;  // the screenRatio value that shows pages at one and a half height
}

// The direct connection runs the slot inside the decoder's emission, while the image's buffer is
// still there to copy.
KvQSTBTeletextLayer::KvQSTBTeletextLayer(KvQSTBZvbiManager* d) : decoder(d) {
    if (decoder)
        connect(decoder, &KvQSTBZvbiManager::teletextPageImageChanged, this, &KvQSTBTeletextLayer::teletextImageChanged,
                Qt::DirectConnection);
    setDataByName(PAGE_NUMBER, "100");
}

// pageLabel is null when contextInit never ran, and then no listener was added.
KvQSTBTeletextLayer::~KvQSTBTeletextLayer() {
    if (pageLabel) removeDataListener(PAGE_NUMBER, pageLabel);
}

// Without a database the text is empty, so a label built from it keeps only its number, as in "
// 100".
QString KvQSTBTeletextLayer::item(int id) const {
    KvQSTBDatabase* db = KvQSTBDatabase::db;
    return db ? db->getLangItemById(id) : QString();
}

void KvQSTBTeletextLayer::label(const QString& text) { setDataByName(PAGE_NUMBER, text); }

void KvQSTBTeletextLayer::contextInit() {
    backgroundColor = parentBackground();
    // The background is taken anew at each call; the rest runs once, as a second pass would add
    // another panel and listener.
    if (initialised) return;
    QRect parentRect = parentContentRect();
    handleDisplayChange(&parentRect);
    KvQSTBSettingsAccess* s = KvQSTBSettingsAccess::settings;
    doubleSize = !s || s->curScreenRatio() != kScreenRatioSingle;
    baseSize = new KvQGUIRelativeSize(0.08f, 0.08f, 0.84f, 0.84f);
    name = QStringLiteral("TeletextLayer");
    setDataProvider(this);

    basePanel = new KvQGUIPanel(baseSize);
    basePanel->name = QStringLiteral("teletext-basePanel:SimplePanel");
    addItem(basePanel);

    pageHolder = new KvQGUIProxy();
    basePanel->addItem(pageHolder);
    pageHolder->visible = false;
    pageHolder->backgroundColor = KvQPainter::cPanelBG;
    pageHolder->name = QStringLiteral("TeletextPage");

    pageLabel = new KvQGUILabel(PAGE_NUMBER, new KvQGUIRelativeSize(0.0f, 0.0f, 1.0f, 0.06f), 1, 30);
    addDataListener(PAGE_NUMBER, pageLabel);
    basePanel->addItem(pageLabel);
    pageLabel->setVisible(true);
    initialised = true;
}

// The rectangle passed in is ignored: the root's content area is used, or the parent's when there
// is no root above this layer. The base call goes first because the children are then given
// contentRect.
void KvQSTBTeletextLayer::handleDisplayChange(QRect*) {
    KvQShapeInterface* root = getGUIRoot();
    QRect whole = root && root != this ? root->getContentRect() : parentContentRect();
    KvQShapeComponent::handleDisplayChange(&whole);
    for (KvQShapeInterface* child : items)
        if (KvQShapeComponent* c = asComponent(child)) c->handleDisplayChange(&contentRect);
}

void KvQSTBTeletextLayer::setVisible(bool v) {
    const bool wasShown = visible;
    if (pageHolder) pageHolder->setVisible(v);
    if (basePanel) basePanel->setVisible(v);
    if (v) setEnabled(true);
    // Only the change from hidden to shown starts again at page 100; showing a layer already shown
    // keeps its page and any digits typed.
    if (v && !wasShown) {
        pageEntry.clear();
        currentPage = 100;
        if (decoder) decoder->showPage(100, -1);
        label(item(kItemPage) + QStringLiteral(" 100"));
        KvQShapeComponent::setVisible(true);
        setUpdate();
        return;
    }
    if (v) {
        KvQShapeComponent::setVisible(true);
        setUpdate();
        return;
    }
    KvQShapeComponent::setVisible(false);  // hide pending: the next paint clears the area
    if (pageHolder) pageHolder->deleteAllItems();
    // Its pixmap went with the holder's items. Null makes a later partial image start from a blank
    // page instead of painting into freed memory.
    pageBuffer = nullptr;
    if (decoder) decoder->teletextPanelClosed();
    setUpdate();
}

void KvQSTBTeletextLayer::clear(QPainter& p) {
    if (hidePending && basePanel) basePanel->clear(p);
}

void KvQSTBTeletextLayer::handleKeyPress(QKeyEvent* e) {
    if (!e || e->isAutoRepeat()) return;
    const int key = e->key();
    // Digits gather until there are three: 8 and 8 only change the label, then 9 makes 889, which
    // is requested, and the entry starts empty again.
    if (key >= '0' && key <= '9') {
        pageEntry.append(QChar(key));
        // Only a first digit can be dropped here: in 105 the 0 finds a 1 before it and stays.
        if (pageEntry.startsWith(QLatin1Char('0'))) pageEntry.chop(1);  // pages begin at 1
        if (pageEntry.size() == 3) {
            currentPage = pageEntry.toInt();
            label(item(kItemFetching) + QLatin1Char(' ') + pageEntry);
            pageEntry.clear();
            if (decoder) decoder->showPage(currentPage, -1);
        } else {
            label(pageEntry);
        }
        consumeCurrentKeyEvent();
        return;
    }
    switch (key) {
    case KvQKey::CURSOR_LEFT:
        pageEntry.chop(1);
        label(pageEntry);
        break;
    case KvQKey::CURSOR_RIGHT:
    case KvQKey::OK: break;
    // currentPage goes by pointer, so the decoder can move it to the page it finds.
    case KvQKey::CURSOR_UP:
    case KvQKey::CURSOR_DOWN:
        pageEntry.clear();
        label(item(kItemFetching));
        if (decoder) {
            if (key == KvQKey::CURSOR_UP) decoder->showNextPage(&currentPage, -1);
            else decoder->showPrevPage(&currentPage, -1);
        }
        break;
    case KvQKey::RED:
    case KvQKey::GREEN:
    case KvQKey::YELLOW:
    case KvQKey::BLUE:
        // The cast needs the four colour keys to have consecutive codes in the order of
        // navigation_page_t, counted from RED as 0.
        if (decoder) decoder->showNavigationalPage(KvQSTBZvbiManager::navigation_page_t(key - KvQKey::RED));
        pageEntry.clear();
        label(item(kItemFetching));
        break;
    default: return;  // EXIT, SUBTITLE, TEXT and the rest are the proxy's
    }
    consumeCurrentKeyEvent();
}

void KvQSTBTeletextLayer::teletextImageChanged(QImage& txtImg, QRect& region, bool fullPage) {
    if (!pageHolder || !pageHolder->isInScope()) return;
    // A page arriving in the middle of an entry leaves the typed digits on the label.
    if (fullPage && pageEntry.isEmpty()) label(QString());
    // The decoder frees the image's buffer when the emission returns, and a raster pixmap
    // may share it: copy.
    auto* pixmap = new QPixmap(QPixmap::fromImage(txtImg.copy()));
    if (fullPage) {
        updateTextPage(pixmap, region);
    } else {
        // A partial image needs a page to be painted on, so a blank one of the last page's size is
        // made first. If that size is empty, updateTextPage refuses the blank and updateBuffer
        // logs the part and drops it.
        if (!pageBuffer) {
            auto* blank = new QPixmap(pageSize);
            blank->fill(basePanel ? basePanel->getBackgroundColor() : QColor(Qt::black));
            QRect whole(QPoint(0, 0), QPoint(pageSize.width() - 1, pageSize.height() - 1));
            updateTextPage(blank, whole);
        }
        updateBuffer(pixmap, region);
        // updateBuffer only copies the pixels, so the part is still owned here; a full page is
        // handed over to updateTextPage.
        delete pixmap;
        pageHolder->setUpdate();
    }
    if (pageLabel) pageLabel->setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
}

// Takes over the pixmap: a refused page is deleted here and the picture already shown stays.
// QRect's right and bottom are inclusive, hence the + 1: columns 0 to 491 of a 492-wide page give
// a width of 1.0.
void KvQSTBTeletextLayer::updateTextPage(QPixmap* page, QRect& region) {
    pageSize = page->size();
    const float width = float(pageSize.width()), height = float(pageSize.height());
    const float x = float(double(region.left()) / width), w = float(double(region.right() + 1 - region.left()) / width);
    const float y = float(double(region.top()) / height), h = float(double(region.bottom() + 1 - region.top()) / height);
    if (pageSize.isEmpty() || region.left() < 0 || region.top() < 0 || x + w > 1.0f || y + h > 1.0f) {
        qCritical() << "SubPixmap out of bounds";
        delete page;
        return;
    }
    // Only the newest page is seen: the earlier ones (half a megabyte each) go now.
    pageHolder->deleteAllItems();
    pageBuffer = page;
    int tw = doubleSize ? pageSize.width() * 2 : pageSize.width();
    int th = doubleSize ? pageSize.height() * 2 : int(pageSize.height() * 1.5);
    // Fit the page holder, keeping the page's aspect (the doubled page is wider than an SD
    // screen's panel).
    const QRect box = pageHolder->getContentRect();
    // A 492 x 250 page doubles to 984 x 500; in a 492 x 400 holder the scale is min(0.5, 0.8) =
    // 0.5, so it is drawn at 492 x 250. A holder with no size yet leaves the page unscaled.
    if (box.width() > 0 && box.height() > 0 && (tw > box.width() || th > box.height())) {
        const double scale = qMin(double(box.width()) / tw, double(box.height()) / th);
        tw = qMax(1, int(tw * scale));
        th = qMax(1, int(th * scale));
    }
    drawSize = QSize(tw, th);
    auto* picture = new KvQGUITimedPixmap(new KvQGUIRelativeSize(x, y, w, h), page, QRect(0, 0, tw, th), 0);
    picture->scalePixmap = false;
    pageHolder->addItem(picture);
    picture->setVisible(true);
    pageHolder->setUpdate();
    pageHolder->setVisible(true);
}

// A region that crosses the page's edge is refused whole, not clipped: on a 492-wide page a right
// edge of 491 passes and 492 does not.
void KvQSTBTeletextLayer::updateBuffer(QPixmap* part, QRect& region) {
    if (pageBuffer && region.left() >= 0 && region.top() >= 0 && region.right() + 1 <= pageBuffer->width() &&
        region.bottom() + 1 <= pageBuffer->height()) {
        QPainter p(pageBuffer);
        // The empty source rectangle stands for the whole part. Painting changes the shown
        // picture's own pixmap, so no new picture is needed, only the caller's update.
        p.drawPixmap(QRectF(region.left(), region.top(), region.width(), region.height()), *part, QRectF());
        return;
    }
    qCritical() << "Teletext subImage region goes out of main page";
}

// Hides by the same path as a normal close, then has the window repaint so that the pending clear
// is carried out.
void KvQSTBTeletextLayer::teletextTimeExhausted() {
    setVisible(false);
    setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
}
