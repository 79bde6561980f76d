#pragma once
// The picture viewer: the pictures the USB browser hands over, one at a time, in a framed
// window with the file name and the position (n/m), or full screen as a slide show that
// moves on every 3000 ms of the box clock with the on-screen display opaque (given back
// its OSDTransparency level when the viewer goes). UP and DOWN step through the list and
// wrap; LEFT returns to the browser's picture view. A picture that cannot be read, or is
// too large for the image widget, leaves an empty area with its name and counter.
// GUI thread only; the picture widgets belong to the component tree.
#include <QString>
#include <QStringList>

#include <string>

#include "KvQBoxTimer.h"
#include "KvQSTBPanelFrame.h"

class KvQGUIHorizontalBar;
class KvQGUIImage;
class KvQGUILabel;
class KvQGUISVGImage;

class KvQSTBPicturePanel : public KvQSTBFramePanel {
    Q_OBJECT
public:
    static const std::string PANEL_NAME;   // the file name of the picture shown
    static const std::string PIC_OF_PICS;  // "n/m"
    static constexpr int kSlideMs = 3000;

    // files: the paths in the packed form of KvQGUIValueText::packNames; start: the index
    // shown first (not checked: outside the list it shows an empty picture).
    KvQSTBPicturePanel(const QString& files, int start, bool fullScreen);
    ~KvQSTBPicturePanel() override;

    // The text after the last "/", the whole text without one.
    static QString getFileName(const QString& path);

    void handleKeyPress(QKeyEvent* e) override;
    bool getDirty() override;
    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    // Shows entry currentIndex.
    void changeImage();

    KvQGUILabel* titleLabel = nullptr;
    KvQGUILabel* counterLabel = nullptr;
    KvQGUIHorizontalBar* divBar = nullptr;
    KvQGUISVGImage *downArrow = nullptr, *upArrow = nullptr;
    KvQGUIImage* pictureImage = nullptr;
    int currentIndex = 0;
    const bool fullScreen;
    QStringList fileList;
    KvQBoxTimer slideTimer;

public slots:
    void showNextSlide();

protected:
    void buildWidgets() override;

private:
    void publishPosition();
    KvQGUIImage* newPicture();
    // Shows entry index when it differs from the one on screen.
    void stepTo(int index);
};
