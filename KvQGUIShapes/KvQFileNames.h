#pragma once
// File names as the box's Qt reads them from a disk, which is anybody's: a name is a row
// of bytes, not always UTF-8 (a disk written on an older system holds Latin-1 names).
// Qt's own UTF-8 leaves such a name out of every listing and could not name the file
// again; the codec installed here reads UTF-8 and keeps each byte that does not decode as
// the code point U+DC80 + byte (a lone low surrogate, which no text holds), and writes it
// back as that byte. So a listed name opens, plays and travels (percent-encoded, as
// KvQSTBMediaPaths sends it) whole; KvQGUIValueText::cell shows each such byte as U+FFFD.
//
// install() once per process before the first file name is read (the product's wiring
// does it); then any thread.
#include <QByteArray>
#include <QString>

namespace KvQFileNames {

// Makes the codec Qt's locale codec (QFile::encodeName and decodeName, QDir, QFileInfo,
// QProcess's arguments). Idempotent.
void install();
// The bytes of a name, and the name of some bytes, as the codec has them (UTF-8 where no
// byte is kept apart).
QByteArray bytes(const QString& name);
QString name(const QByteArray& bytes);
// The name as the screen shows it: each byte kept apart (and any other lone surrogate)
// as U+FFFD, the replacement character.
QString shown(const QString& name);
// The host path of a box path (STB_ROOT put in front), the name's bytes kept.
QString hostPath(const QString& boxPath);

}  // namespace KvQFileNames
