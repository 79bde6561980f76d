/*
 * Builds and reads the delimited texts that carry lists, grids and names. There are two ways to
 * keep a separator inside a text from splitting it: cell() swaps it for a look-alike or a blank,
 * which cannot be undone and suits display, while packNames() escapes it so that unpackNames()
 * restores the exact name.
 */
#include "KvQGUIValueText.h"

#include "KvQFileNames.h"

QString KvQGUIValueText::cell(const QString& text) {
    QString out = text;
    // Each swap is one character for one, so the length and the index stay valid.
    for (int i = 0; i < out.size(); ++i) {
        const ushort u = out.at(i).unicode();
        if (u == ';')
            out[i] = QChar(0x037E);
        else if (u == '|')
            out[i] = QChar(0x2223);
        else if (u < 0x20 || u == 0x7F)
            out[i] = QLatin1Char(' ');
    }
    return KvQFileNames::shown(out);
}

QString KvQGUIValueText::listValue(const QStringList& items) {
    QStringList safe;
    safe.reserve(items.size());
    for (const QString& s : items) safe << cell(s);
    return safe.join(QLatin1Char(';'));
}

QString KvQGUIValueText::gridValue(const QList<QStringList>& rows) {
    QStringList out;
    out.reserve(rows.size());
    for (const QStringList& r : rows) out << listValue(r);
    return out.join(QLatin1Char('|'));
}

namespace {
// "%" itself is escaped too; otherwise a name that really contains "%3B" would come back as ";".
bool needsEscape(ushort u) { return u == '%' || u == ';' || u == '|' || u < 0x20 || u == 0x7F; }
int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}
}  // namespace

QString KvQGUIValueText::packNames(const QStringList& names) {
    QStringList packed;
    packed.reserve(names.size());
    for (const QString& name : names) {
        QString out;
        out.reserve(name.size());
        for (QChar c : name) {
            // ";" is 0x3B, so "a;b" is written as "a%3Bb".
            if (needsEscape(c.unicode()))
                out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
            else
                out += c;
        }
        packed << out;
    }
    return packed.join(QLatin1Char(';'));
}

QStringList KvQGUIValueText::unpackNames(const QString& packed) {
    QStringList names;
    // Splitting comes before decoding, so a decoded ";" stays inside its name. Empty parts are
    // kept as empty names.
    for (const QString& part : packed.split(QLatin1Char(';'))) {
        QString out;
        out.reserve(part.size());
        for (int i = 0; i < part.size(); ++i) {
            // A "%" without two hex digits after it is copied as it stands.
            if (part[i] == QLatin1Char('%') && i + 2 < part.size()) {
                const int a = hexValue(part[i + 1]), b = hexValue(part[i + 2]);
                if (a >= 0 && b >= 0) {
                    // "%3B" gives 3 * 16 + 11 = 59, which is ";".
                    out += QChar(ushort(a * 16 + b));
                    i += 2;
                    continue;
                }
            }
            out += part[i];
        }
        names << out;
    }
    return names;
}
