#pragma once
// List and grid values are texts in which ";", "|" and line feeds separate items, rows and
// cells, a leading 0x0C marks a skipped row or cell and a leading 0x01 starts a colour
// header. Text from outside (broadcast names, USB file names) goes through cell() before
// it becomes part of such a value, so it always stays one cell showing what it says.

#include <QList>
#include <QString>
#include <QStringList>

namespace KvQGUIValueText {
// The text as one safe cell: ";" becomes U+037E (Greek question mark, which looks the
// same), "|" becomes U+2223, every control character (line feed, 0x01, 0x0C, ...) a blank,
// and a byte of a file name that is no UTF-8 U+FFFD (KvQFileNames::shown).
QString cell(const QString& text);
// Items joined by ";", each made safe.
QString listValue(const QStringList& items);
// Rows joined by "|", cells by ";", each cell made safe.
QString gridValue(const QList<QStringList>& rows);
// Names from outside (a USB disk's file paths) as one field of a request or a list value,
// and back: "%", ";", "|" and every control character (0x0C among them) are written as
// "%XX", so a name arrives whole whatever it holds; the names are joined by ";".
// unpackNames(packNames(l)) == l for every non-empty list; an empty text is one empty name.
QString packNames(const QStringList& names);
QStringList unpackNames(const QString& packed);
}  // namespace KvQGUIValueText
