#pragma once
// The full-screen teletext view: shows the pages the teletext decoder renders, keeps the
// rolling header and the shown page's clock up to date, and takes the viewer's keys
// (three-digit page entry, next and previous cached page, the colour links). A label at
// the top shows the page being typed or fetched. The panel proxy shows and hides it and
// keeps the teletext, subtitle and exit keys.
//
// GUI thread only; the decoder's signal arrives by direct connection.
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include "KvQDataProvider.h"
#include "KvQShapeComponent.h"
#include "KvQSTBZvbiManager.h"

class KvQGUILabel;
class KvQGUIPanel;
class KvQGUIProxy;
class KvQGUIRelativeSize;
class QPixmap;

class KvQSTBTeletextLayer : public KvQDataProvider, public KvQShapeComponent, public KvQDataListenerInterface {
    Q_OBJECT
public:
    static const char* const PAGE_NUMBER;  // "page_number": the label's text
    static const char* const PANEL_NAME;   // "panel_name"
    // Language items of the label: the page opened, a page being fetched.
    static constexpr int kItemPage = 162, kItemFetching = 163;

    explicit KvQSTBTeletextLayer(KvQSTBZvbiManager* decoder);
    ~KvQSTBTeletextLayer() override;

    bool event(QEvent*) override { return false; }
    void handleRemoteEvent(int) override {}
    void dataMiner() override {}
    void close() override {}
    void handleKeyPress(QKeyEvent* e) override;
    void setVisible(bool v) override;
    void clear(QPainter& p) override;
    void draw(QPainter&) override {}
    void handleDataEvent(const std::string&) override {}
    void contextInit() override;
    void handleDisplayChange(QRect* ignored) override;

    // What a test or the proxy may look at.
    int shownPage() const { return currentPage; }
    QSize pageImageSize() const { return pageSize; }
    QPixmap* page() const { return pageBuffer; }
    KvQGUIProxy* holder() const { return pageHolder; }
    QSize pageDrawSize() const { return drawSize; }  // the size the newest page is drawn at

public slots:
    void teletextImageChanged(QImage& txtImg, QRect& region, bool fullPage = false);
    void teletextTimeExhausted();

private:
    void updateTextPage(QPixmap* page, QRect& region);
    void updateBuffer(QPixmap* part, QRect& region);
    void label(const QString& text);
    QString item(int id) const;

    QPointer<KvQSTBZvbiManager> decoder;  // may go before the component tree
    QSize pageSize{492, 250};
    KvQGUIPanel* basePanel = nullptr;
    KvQGUILabel* pageLabel = nullptr;
    KvQGUIProxy* pageHolder = nullptr;
    QPixmap* pageBuffer = nullptr;
    bool initialised = false;
    bool doubleSize = true;
    KvQGUIRelativeSize* baseSize = nullptr;
    QString pageEntry;
    int currentPage = 100;
    QSize drawSize;
};
