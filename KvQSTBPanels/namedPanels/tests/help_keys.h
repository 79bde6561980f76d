#pragma once
// The keys a help row names, as a viewer reads "OK: mark   LEFT: remove ...": the word
// before each ":". A help row may name only keys its panel acts on.
#include <QString>
#include <QStringList>

namespace stb::test {

inline QStringList keysNamedIn(const QString& help) {
    QStringList keys;
    for (const QString& part : help.split(QStringLiteral("   "), Qt::SkipEmptyParts)) {
        const int colon = part.indexOf(QLatin1Char(':'));
        if (colon > 0) keys << part.left(colon).trimmed();
    }
    return keys;
}

// The remote's arrow, OK and EXIT keys as the help rows name them in the menu languages.
inline const QStringList& arrowOkAndExitKeys() {
    static const QStringList names = {"OK",    "EXIT",  "LEFT", "RIGHT",  "UP", "DOWN",
                                      "LINKS", "RECHTS", "AUF", "AB"};
    return names;
}

}  // namespace stb::test
