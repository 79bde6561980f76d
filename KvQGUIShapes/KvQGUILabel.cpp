/*
 * Shows one named text of the data provider in a box, with optional frame, caret, elision or path
 * look. contextInit() takes the parent's background, lays out the box and reads the first value.
 * From then on handleDataEvent() refreshes the stored copy and asks for a repaint, and draw()
 * paints that copy without asking the provider. The font size follows from the box height and the
 * line count in handleDisplayChange().
 */
#include "KvQGUILabel.h"

#include <QWidget>
#include <QFontMetrics>

#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"

const QString KvQGUILabel::inputCaret = QStringLiteral("|");

// For example 58 gives 50, 50 gives 48 and 19 gives 18. Sizes below 17, negative ones included,
// come back unchanged, so the caller has to clamp them before use in a font.
int KvQRoundFontSize(int s) {
    if (s >= 51) return s - s % 10;
    if (s >= 31) return s - s % 3;
    if (s >= 17) return s - s % 2;
    return s;
}

// A line count below 1 is raised to 1, because handleDisplayChange() divides by it.
KvQGUILabel::KvQGUILabel(const std::string& name_, KvQGUIRelativeSize* s, int lines_, int maxChars_)
    : KvQShapeComponent(s), lines(lines_ < 1 ? 1 : lines_), maxChars(maxChars_), dataName(name_) {
    name = QStringLiteral("Unnamed:KvQGUILabel");
    flags = lines_ == 1 ? 0x81 : 0x1081;
    enabled = false;
    shadowEnabled = false;
    skipClear = false;
    handlesStbExceptions = false;
}

void KvQGUILabel::setTextColor(const QColor& c) {
    textColor = QColor::fromRgba(c.rgba());
    textColorSet = true;
}

void KvQGUILabel::contextInit() {
    backgroundColor = getParent()->getBackgroundColor();
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
    if (KvQDataProviderInterface* dp = getDataProvider()) content = *dp->getDataByName(dataName);
    // Overwrites an elideMode chosen before this call: left-aligned text loses its end, other text
    // its beginning.
    elideMode = (flags & Qt::AlignLeft) ? Qt::ElideRight : Qt::ElideLeft;
}

void KvQGUILabel::handleDisplayChange(QRect* r) {
    boundingRect = relativeBox(*r, *size, 2.0f);
    const int left = boundingRect.left(), top = boundingRect.top();
    const int right = boundingRect.right(), bottom = boundingRect.bottom();
    referencePoint = QPoint(left, top);
    const int lineHeight = (bottom + 1 - top) / lines;
    fontSize = KvQRoundFontSize(lineHeight - KvQPainter::getTextLineSpacing());
    contentRect = QRect(QPoint(left + 3, top + 1), QPoint(right - 4, bottom - 2));
}

void KvQGUILabel::handleDataEvent(const std::string&) {
    KvQDataProviderInterface* dp = getDataProvider();
    if (!dp) return;
    const QString& v = *dp->getDataByName(dataName);
    // The provider calls on every set, even with an equal value; comparing here avoids needless
    // repaints.
    if (v.compare(content) == 0) return;
    content = v;
    setDirty();
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQGUILabel::clear(QPainter& p) { fillWithParentBackground(p); }

void KvQGUILabel::draw(QPainter& p) {
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, QPainter::CompositionMode_Source);
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    if (inputMode) {
        if (isSelected())
            kp->drawActiveAreaSelect(boundingRect);
        else
            kp->drawUnactiveAreaSelect(boundingRect);
    }
    if (showAsButton) {
        if (isSelected())
            kp->drawButtonActiveItem(boundingRect);
        else
            kp->drawButtonUnactiveItem(boundingRect);
    }
    const QColor c = textColorSet ? textColor : KvQPainter::cText;
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(c));
    p.setPen(c);
    QFont f = KvQPainter::labelFont;
    // Framed looks take two pixels off the font. Qt accepts no pixel size below 1, which a very
    // low box would otherwise produce.
    f.setPixelSize(qMax(1, (showAsButton || inputMode) ? fontSize - 2 : fontSize));
    p.setFont(f);
    if (showAsPath) {
        drawPath(p, c);
    } else if (!elideText) {
        p.drawText(contentRect, flags, inputMode ? content + inputCaret : content);
    } else {
        const int w = contentRect.width();
        // Several lines get their joint width less three eighths of one line: w = 400 and two
        // lines give 800 - 100 - 50 = 650.
        const int room = lines < 2 ? w : w * lines - w / 4 - w / 8;
        QString t = p.fontMetrics().elidedText(content, elideMode, room);
        // Added after eliding, so the caret itself is not cut away.
        if (inputMode) t += inputCaret;
        p.drawText(contentRect, flags, t);
    }
    changeCompositionMode(p, old);
}

// Draws the parts between semicolons side by side, each elided to its column, with a glyph in
// another colour after each but the last.
void KvQGUILabel::drawPath(QPainter& p, const QColor& pen) {
    const QString glyph = QString::fromUtf8("\xE2\x80\xA3");
    const QStringList parts = content.split(QLatin1Char(';'));
    const int n = parts.isEmpty() ? 1 : parts.size();
    const int x = contentRect.left(), xe = contentRect.right();
    int column = (xe + 1 - x) / n;
    int cursor = x;
    const QFontMetrics fm = p.fontMetrics();
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        QString part = parts[i];
        // The glyph is measured with its part so that the column has room for it; chop(1) takes it
        // off again before the part is drawn in the text colour.
        if (!last) part += glyph;
        QString shown = fm.elidedText(part, Qt::ElideMiddle, column);
        const int advance = fm.horizontalAdvance(shown);
        if (!last) shown.chop(1);
        p.setPen(pen);
        p.drawText(QRect(QPoint(cursor, contentRect.top()), QPoint(cursor + column - 1, contentRect.bottom())), flags,
                   shown);
        if (!last) {
            p.setPen(KvQPainter::cSelectPen);
            const int sx = cursor + fm.horizontalAdvance(shown);
            p.drawText(QRect(sx, contentRect.top(), fm.horizontalAdvance(glyph), contentRect.height()), flags, glyph);
        }
        cursor += advance;
        // Width a short part leaves over goes to the rest: of 300 pixels for three parts, a first
        // part of 40 leaves (300 - 40) / 2 = 130 for the next.
        const int left = parts.size() - i - 1;
        if (left > 0) column = (xe + 1 - cursor) / left;
    }
}
