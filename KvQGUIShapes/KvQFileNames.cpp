/*
 * Carries file names that are not valid UTF-8 through QString and back without losing a byte. The
 * codec decodes such a byte to a lone low surrogate and encodes that surrogate to the same byte
 * again. Once install() has made it the locale codec, bytes() and name() reach it through QFile,
 * and hostPath() builds on both. The result of shown() is for display only, because a replacement
 * character no longer tells which byte it stood for.
 */
#include "KvQFileNames.h"

#include <QFile>
#include <QTextCodec>

#include <mutex>

#include "boxroot/boxroot.h"

namespace {

// Byte 0xE9 becomes U+DCE9; the kept bytes fill U+DC80 to U+DCFF.
constexpr ushort kKeptByte = 0xDC00;  // + the byte (0x80..0xFF)

// UTF-8 with every byte that does not decode kept apart.
class FileNameCodec : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8-bytes-kept"); }
    int mibEnum() const override { return -100106; }  // none of IANA's

protected:
    QString convertToUnicode(const char* in, int length, ConverterState*) const override {
        QString out;
        out.reserve(length);
        const auto* p = reinterpret_cast<const unsigned char*>(in);
        for (int i = 0; i < length;) {
            const unsigned c = p[i];
            // The sequence length as the lead byte announces it; 0 for a continuation byte or an
            // impossible lead such as 0xFF.
            const int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            unsigned cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
            bool ok = n > 0 && i + n <= length;
            for (int k = 1; ok && k < n; ++k) {
                ok = (p[i + k] & 0xC0) == 0x80;
                cp = cp << 6 | (p[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
            ok = ok && !(n == 2 && cp < 0x80) && !(n == 3 && cp < 0x800) && !(n == 4 && cp < 0x10000) &&
                 cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            // Only this one byte is kept and decoding resumes at the next, so a broken sequence
            // does not swallow what follows: 0xE9 0x41 gives U+DCE9 and then "A".
            if (!ok) {
                out += QChar(ushort(kKeptByte + c));
                ++i;
                continue;
            }
            if (cp >= 0x10000) {
                out += QChar(QChar::highSurrogate(cp));
                out += QChar(QChar::lowSurrogate(cp));
            } else {
                out += QChar(ushort(cp));
            }
            i += n;
        }
        return out;
    }
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState*) const override {
        QByteArray out;
        out.reserve(length);
        for (int i = 0; i < length; ++i) {
            const ushort u = in[i].unicode();
            // Pairs are tested before kept bytes because the low half of a real pair can lie in
            // the same range: U+10080 is D800 DC80, and its second half must not be written as
            // byte 0x80.
            if (in[i].isHighSurrogate() && i + 1 < length && in[i + 1].isLowSurrogate()) {
                out += QString(in + i, 2).toUtf8();
                ++i;
            } else if (u >= kKeptByte + 0x80 && u <= kKeptByte + 0xFF) {
                out += char(u - kKeptByte);
            } else {
                out += QString(in + i, 1).toUtf8();
            }
        }
        return out;
    }
};

}  // namespace

namespace KvQFileNames {

void install() {
    static std::once_flag once;
    // Qt owns every codec made; this one lives as long as the process.
    std::call_once(once, [] { QTextCodec::setCodecForLocale(new FileNameCodec); });
}

QByteArray bytes(const QString& name) { return QFile::encodeName(name); }

QString name(const QByteArray& bytes) { return QFile::decodeName(bytes); }

QString shown(const QString& name) {
    QString out = name;
    for (int i = 0; i < out.size(); ++i) {
        if (out.at(i).isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;  // a pair: one character beyond U+FFFF
        else if (out.at(i).isSurrogate())
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

QString hostPath(const QString& boxPath) {
    // Goes through bytes() because QString::toStdString() writes plain UTF-8 and would not restore
    // the kept bytes.
    return name(QByteArray::fromStdString(stb::boxroot::path(bytes(boxPath).toStdString())));
}

}  // namespace KvQFileNames
