#pragma once
// USB file names and paths as they travel between the USB browser, the panel factory's
// requests and the play bar's "add_music" and "add_n_play_music" values: each one
// percent-encoded (its bytes: UTF-8, and those of a name that are no UTF-8 as they are,
// KvQFileNames; "/" kept), so that ";", 0x0C, quotes, blanks, control characters and
// non-ASCII letters never meet a separator and arrive whole.
// Lists join the encoded entries with ";".
//
// Pure functions: callable from any thread.
#include <QString>
#include <QStringList>

namespace KvQSTBMediaPaths {

QString encode(const QString& path);
// The path again; text that was never encoded comes back as it is unless it holds a "%"
// followed by two hexadecimal digits.
QString decode(const QString& encoded);
QString joinList(const QStringList& paths);
// The decoded entries of a list, empty entries (a trailing ";") left out.
QStringList splitList(const QString& list);

}  // namespace KvQSTBMediaPaths
