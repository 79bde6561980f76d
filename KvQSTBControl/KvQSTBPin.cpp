/*
 * Keeps the parental PIN as a crypt hash and checks entries against it. Reads by hasPin and check
 * go through load, which first brings the stored text into its present form, so even a question
 * can write to the database. set and clear skip that step and replace the value outright.
 * writeStored also refreshes the cached copy in the settings object.
 */
#include "KvQSTBPin.h"

#include <crypt.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstring>

#include "KvQSTBDatabase.h"
#include "KvQSTBSystem.h"

namespace {

const char* const kPinSetting = "parentCtrPwd";
// What older programs stored for "no PIN set".
const char* const kLegacyNoPin = "4862";
const char* const kHashPrefix = "$6$";

QByteArray cryptWith(const QByteArray& phrase, const QByteArray& setting) {
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char* out = crypt_rn(phrase.constData(), setting.constData(), &data, sizeof data);
    // out points into data, so the text is copied before the buffer is wiped.
    QByteArray result = out ? QByteArray(out) : QByteArray();
    std::memset(&data, 0, sizeof data);  // the PIN went through this buffer
    return result;
}

bool constantTimeEqual(const QByteArray& a, const QByteArray& b) {
    // Every byte of the longer text is looked at whatever the contents.
    const int n = qMax(a.size(), b.size());
    // A difference in length is noted here instead of returning early, so the loop still runs to
    // the end.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (int i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

QString storedText() { return KvQSTBDatabase::getInstance()->getPropertyText(kPinSetting); }

void writeStored(const QString& stored) {
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    const int id = db->getPropertyID(kPinSetting);
    if (id > 0) db->setPropertyValue(id, 1, stored);
    KvQSTBSystem::current().curParentCtrPwd = stored;
}

}  // namespace

namespace KvQSTBPin {

bool isValidPin(const QString& pin) {
    if (pin.size() != 4) return false;
    for (QChar c : pin)
        if (c < '0' || c > '9') return false;
    return true;
}

// A full hash has the shape $6$salt$hash, hence three dollar signs; a clear 1234 has none.
bool isHash(const QString& stored) { return stored.startsWith(kHashPrefix) && stored.count('$') >= 3; }

QString hashPin(const QString& pin) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null source with length 0 makes the library draw the random salt itself; count 0 takes its
    // default cost.
    if (!crypt_gensalt_rn(kHashPrefix, 0, nullptr, 0, setting, sizeof setting)) return QString();
    const QByteArray out = cryptWith(pin.toUtf8(), setting);
    if (!out.startsWith(kHashPrefix)) return QString();
    return QString::fromLatin1(out);
}

bool matches(const QString& entry, const QString& hash) {
    if (!isHash(hash)) return false;
    const QByteArray stored = hash.toLatin1();
    // crypt reads the salt and cost from the front of the stored hash, so the right PIN reproduces
    // the whole text.
    const QByteArray computed = cryptWith(entry.toUtf8(), stored);
    return !computed.isEmpty() && constantTimeEqual(computed, stored);
}

bool storedFormOf(const QString& stored, QString& form) {
    if (isHash(stored)) {
        form = stored;
    } else if (stored.isEmpty() || stored == kLegacyNoPin) {
        form = QString();
    } else {
        form = hashPin(stored);
        // form is empty here, which would read as no PIN, so a caller must look at the result
        // before it uses form.
        if (form.isEmpty()) return false;
    }
    return true;
}

QString load() {
    const QString stored = storedText();
    QString form;
    if (!storedFormOf(stored, form)) {
        // Losing the hash must not lose the lock: the older program's clear value stays.
        qCritical("parental PIN: the clear value of \"%s\" cannot be hashed; it stays as stored", kPinSetting);
        form = stored;
    } else if (form != stored) {
        writeStored(form);  // a clear value from an older database
    }
    KvQSTBSystem::current().curParentCtrPwd = form;
    return form;
}

bool hasPin() { return !load().isEmpty(); }

bool check(const QString& entry) {
    const QString form = load();
    // Must come before the comparison: an empty entry would equal an empty form and pass as the
    // PIN.
    if (form.isEmpty()) return false;
    // A clear value is left only while its hash cannot be made.
    return isHash(form) ? matches(entry, form) : constantTimeEqual(entry.toUtf8(), form.toUtf8());
}

bool set(const QString& pin) {
    if (!isValidPin(pin)) return false;
    const QString hash = hashPin(pin);
    if (hash.isEmpty()) return false;
    writeStored(hash);
    return true;
}

void clear() { writeStored(QString()); }

}  // namespace KvQSTBPin
