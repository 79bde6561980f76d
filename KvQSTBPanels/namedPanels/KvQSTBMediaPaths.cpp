#include "KvQSTBMediaPaths.h"

#include <QUrl>

namespace KvQSTBMediaPaths {

QString encode(const QString& path) {
    return QString::fromLatin1(QUrl::toPercentEncoding(path, QByteArrayLiteral("/")));
}

QString decode(const QString& encoded) {
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

QString joinList(const QStringList& paths) {
    QStringList out;
    out.reserve(paths.size());
    for (const QString& p : paths) out << encode(p);
    return out.join(QLatin1Char(';'));
}

QStringList splitList(const QString& list) {
    QStringList out;
    for (const QString& part : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString path = decode(part);
        if (!path.isEmpty()) out << path;
    }
    return out;
}

}  // namespace KvQSTBMediaPaths
