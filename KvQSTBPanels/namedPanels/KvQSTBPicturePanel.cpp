/*
 * Shows one picture of a list at a time, either inside basePanel with title, counter and arrows,
 * or as a direct child covering the whole parent while a timer moves it on. Keys and timer both
 * end in stepTo, which changes currentIndex and lets changeImage replace the picture widget;
 * publishPosition then sends name and counter out through the panel's own data provider. The mode
 * is fixed at construction and decides size, painting, the picture's parent and the tuner opacity.
 */
#include "KvQSTBPicturePanel.h"

#include <QKeyEvent>
#include <QWidget>

#include "KvQGUIHorizontalBar.h"
#include "KvQGUIImage.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQPainter.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"
#include "KvSTBControlFactory.h"

const std::string KvQSTBPicturePanel::PANEL_NAME = "panel_name";
const std::string KvQSTBPicturePanel::PIC_OF_PICS = "pic_of_pics";

namespace {

KvQGUIRelativeSize* at(float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); }

// The USB browser's picture view.
QString browserPictureView() {
    return QStringLiteral("USBFilePanel") + QChar(KvQSTBPanelFactory::kSeparator) + QStringLiteral("2");
}

}  // namespace

KvQSTBPicturePanel::KvQSTBPicturePanel(const QString& files, int start, bool full)
    : KvQSTBFramePanel(full ? 0.0f : 0.05f, full ? 0.0f : 0.1f, full ? 1.0f : 0.9f, full ? 1.0f : 0.85f),
      currentIndex(start),
      fullScreen(full),
      fileList(KvQGUIValueText::unpackNames(files)) {
    basePanelName = QStringLiteral("KvQSTBTextPage-basePanel:SimplePanel");
    setDataByName(PANEL_NAME, "");
    // Single shot: showNextSlide starts it anew after each picture, so slow loading cannot make
    // slides pile up.
    slideTimer.setSingleShot(true);
}

KvQSTBPicturePanel::~KvQSTBPicturePanel() {
    // The opacity is changed in buildWidgets, so a panel that never got that far leaves the tuner
    // setting alone.
    if (fullScreen && contextBuilt)
        if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
            front->tunerSetOpacity(KvQSTBSystem::current().curOSDTransparency);
    if (pictureImage) {
        pictureImage->setVisible(false);
        pictureImage->setDelete();
    }
}

QString KvQSTBPicturePanel::getFileName(const QString& path) { return path.section(QLatin1Char('/'), -1); }

KvQGUIImage* KvQSTBPicturePanel::newPicture() {
    const QString path = fileList.value(currentIndex);
    return fullScreen ? new KvQGUIImage(at(0.0f, 0.0f, 1.0f, 1.0f), path)
                      : new KvQGUIImage(at(0.0f, 0.08f, 1.0f, 0.92f), path);
}

void KvQSTBPicturePanel::publishPosition() {
    setDataByName(PANEL_NAME, KvQGUIValueText::cell(getFileName(fileList.value(currentIndex))));
    setDataByName(PIC_OF_PICS, QString::number(currentIndex + 1) + QLatin1Char('/') + QString::number(fileList.size()));
}

void KvQSTBPicturePanel::buildWidgets() {
    if (fullScreen) {
        // The picture covers the television picture.
        basePanel->setVisible(false);
        if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl()) front->tunerSetOpacity(1);
        pictureImage = newPicture();
        // Added to the panel itself, because basePanel is hidden in this mode.
        addItem(pictureImage);
        connect(&slideTimer, &KvQBoxTimer::timeout, this, &KvQSTBPicturePanel::showNextSlide);
        slideTimer.start(kSlideMs);
    } else {
        titleLabel = new KvQGUILabel(PANEL_NAME, at(0.0f, 0.01f, 0.7f, 0.06f), 1, 30);
        addDataListener(PANEL_NAME, titleLabel);
        basePanel->addItem(titleLabel);
        counterLabel = new KvQGUILabel(PIC_OF_PICS, at(0.7f, 0.01f, 0.2f, 0.06f), 1, 30);
        addDataListener(PIC_OF_PICS, counterLabel);
        basePanel->addItem(counterLabel);
        divBar = new KvQGUIHorizontalBar(at(0.0f, 0.075f, 0.4419f, 0.005f), basePanel->getContextXMargin());
        QString n = QStringLiteral("KvQSTBTextPage-divBar:KvQGUIHorizontalBar");
        divBar->setName(n);
        basePanel->addItem(divBar);
        divBar->setDirty();
        // With fewer than two pictures there is nothing to step to, so no arrows are made.
        if (fileList.size() >= 2) {
            upArrow = new KvQGUISVGImage(at(0.9f, 0.0f, 0.05f, 0.05f), QStringLiteral("/opt/zad/bin/arrow_up.svg"),
                                         KvQGUISVGImage::FillHeight);
            basePanel->addItem(upArrow);
            upArrow->setVisible(true);
            downArrow = new KvQGUISVGImage(at(0.95f, 0.0f, 0.05f, 0.05f), QStringLiteral("/opt/zad/bin/arrow_dn.svg"),
                                           KvQGUISVGImage::FillHeight);
            basePanel->addItem(downArrow);
            downArrow->setVisible(true);
        }
        pictureImage = newPicture();
        basePanel->addItem(pictureImage);
    }
    pictureImage->setDirty();
    publishPosition();
}

void KvQSTBPicturePanel::changeImage() {
    // Before contextInit there is no basePanel to add a picture to; an index chosen by then is
    // picked up when the widgets are built.
    if (!contextBuilt) return;
    if (pictureImage) pictureImage->setDelete();
    if (fullScreen) {
        pictureImage = newPicture();
        addItem(pictureImage);
        setDirty();
    } else {
        KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy();
        if (proxy)
            proxy->globalNotifyMessage(KvQSTBDatabase::getInstance()->getLangItemById(KvQSTBLangItem::kPleaseWait));
        pictureImage = newPicture();
        basePanel->addItem(pictureImage);  // reads and scales the file
        basePanel->setDirty();
        // The notice stays up while addItem loads the file, and goes only after the new picture is
        // in place.
        if (proxy) proxy->notifyHide();
    }
    publishPosition();
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQSTBPicturePanel::stepTo(int index) {
    // With a single picture the wrapped index equals the current one, so a key or timer step does
    // not load the file again.
    if (index == currentIndex) return;
    currentIndex = index;
    changeImage();
}

void KvQSTBPicturePanel::showNextSlide() {
    slideTimer.stop();
    // After the last picture comes the first: with 3 files, index 2 gives 2 + 1 >= 3 and so 0. The
    // restart below counts the full kSlideMs from the end of the change; UP and DOWN leave the
    // timer running.
    stepTo(currentIndex + 1 >= fileList.size() ? 0 : currentIndex + 1);
    slideTimer.start(kSlideMs);
}

void KvQSTBPicturePanel::handleKeyPress(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    switch (e->key()) {
    case KvQKey::EXIT: hidePanel(); break;
    case KvQKey::CURSOR_LEFT:
        hidePanel();
        // LEFT is consumed because this panel answers it fully by asking for the browser; EXIT is
        // left unconsumed, as in the base class.
        consumeCurrentKeyEvent();
        if (KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy()) proxy->showNamedPanel(browserPictureView());
        break;
    case KvQKey::CURSOR_UP: stepTo(currentIndex - 1 < 0 ? fileList.size() - 1 : currentIndex - 1); break;
    case KvQKey::CURSOR_DOWN: stepTo(currentIndex + 1 >= fileList.size() ? 0 : currentIndex + 1); break;
    default: break;
    }
}

bool KvQSTBPicturePanel::getDirty() {
    // In full screen each dirty query requests another update, so the panel keeps being repainted.
    if (fullScreen) setUpdate();
    return dirty;
}

void KvQSTBPicturePanel::clear(QPainter& p) {
    if (!fullScreen) {
        KvQSTBFramePanel::clear(p);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(KvQPainter::cRootBG));
    // Full screen paints the parent's whole rectangle, here and in draw, so the panel must have a
    // parent by then.
    p.drawRect(getParent()->getBoundingRect());
}

void KvQSTBPicturePanel::draw(QPainter& p) {
    if (!fullScreen) return;
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(KvQPainter::cPanelBG));
    p.drawRect(getParent()->getBoundingRect());
}
