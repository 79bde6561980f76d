#pragma once
// The text widget: shows the value of one named datum of its provider and repaints when it
// changes; optional button look, input look (frame and caret), elision and path look,
// switched on through the public flags right after construction. Its owner registers it
// as a listener and removes it before deleting it.

#include <string>

#include "KvQDataProviderInterface.h"
#include "KvQShapeComponent.h"

class KvQGUILabel : public KvQShapeComponent, public KvQDataListenerInterface {
public:
    static const QString inputCaret;

    KvQGUILabel(const std::string& dataName, KvQGUIRelativeSize* size, int lines, int maxChars);

    QColor& getBackgroundColor() override { return backgroundColor; }
    void clear(QPainter& p) override;
    void draw(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    void handleDataEvent(const std::string& name) override;

    void setFlags(int f) { flags = f; }
    int getFlags() const { return flags; }
    void setTextColor(const QColor& c);
    void revertTextColor() { textColorSet = false; }
    QString& getContent() { return content; }
    int getFontSize() const { return fontSize; }

    bool showAsButton = false;
    bool inputMode = false;
    bool elideText = false;
    Qt::TextElideMode elideMode = Qt::ElideNone;
    bool showAsPath = false;

private:
    void drawPath(QPainter& p, const QColor& pen);

    QColor textColor;
    bool textColorSet = false;
    int lines = 1;
    int maxChars = 0;
    int fontSize = 100;
    int flags = 0x81;
    QString content;
    std::string dataName;
};

// The font-size rounding shared by the text widgets: 51 or more down to a multiple of 10,
// 31 to 50 to a multiple of 3, 17 to 30 to an even number.
int KvQRoundFontSize(int size);
