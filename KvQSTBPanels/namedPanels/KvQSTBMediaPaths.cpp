/*
 * Percent-encodes paths so that a ";" inside a name becomes %3B and cannot be taken for the
 * joining semicolon; splitting reverses joining, except that empty paths drop out.
 */
#include "KvQSTBMediaPaths.h"

#include <QByteArray>

#include "KvQFileNames.h"

namespace KvQSTBMediaPaths {

QString encode(const QString& path) {
    return QString::fromLatin1(KvQFileNames::bytes(path).toPercentEncoding(QByteArrayLiteral("/")));
}

QString decode(const QString& encoded) {
    return KvQFileNames::name(QByteArray::fromPercentEncoding(encoded.toUtf8()));
}

QString joinList(const QStringList& paths) {
    QStringList out;
    out.reserve(paths.size());
    for (const QString& p : paths) out << encode(p);
    return out.join(QLatin1Char(';'));
}

QStringList splitList(const QString& list) {
    QStringList out;
    // The split must come before the decoding: "a%3Bb;c" gives "a;b" and "c", while decoding first
    // would give three entries.
    for (const QString& part : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString path = decode(part);
        if (!path.isEmpty()) out << path;
    }
    return out;
}

}  // namespace KvQSTBMediaPaths
