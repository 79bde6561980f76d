#include "KvQGUIValueText.h"

QString KvQGUIValueText::cell(const QString& text) {
    QString out = text;
    for (int i = 0; i < out.size(); ++i) {
        const ushort u = out.at(i).unicode();
        if (u == ';')
            out[i] = QChar(0x037E);
        else if (u == '|')
            out[i] = QChar(0x2223);
        else if (u < 0x20 || u == 0x7F)
            out[i] = QLatin1Char(' ');
    }
    return out;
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
