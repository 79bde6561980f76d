#pragma once
// The parental PIN of the current user. It is stored only as a salted SHA-512 crypt hash
// ("$6$...") in the value of the setting "parentCtrPwd"; an empty value is the explicit
// no-PIN state. A value in the clear (written by an older program, where "4862" stood for
// "no PIN set") is migrated on its first read: "4862" and the empty text become no PIN,
// anything else is hashed in place. Entries are compared with the hash in constant time;
// the PIN itself is never kept, logged or returned.
//
// GUI thread (the database statements it uses are the settings' ones). The settings
// object caches the stored form in curParentCtrPwd; every operation here refreshes it.
#include <QString>

namespace KvQSTBPin {

// A PIN is four digits, as the numeric entry takes it.
bool isValidPin(const QString& pin);
// Whether a PIN is set.
bool hasPin();
// True only when a PIN is set and the entry is that PIN.
bool check(const QString& entry);
// Sets a new PIN; false (nothing changed) for one that is not four digits or when the
// hash cannot be made.
bool set(const QString& pin);
// Back to the no-PIN state.
void clear();
// The stored form after migration (a hash or empty); what the settings object caches.
// A clear value whose hash cannot be made stays as it is stored, still the PIN, and is
// reported; its migration is tried again at the next read.
QString load();

// The stored form of a stored text: a hash stays as it is, a clear text becomes the hash
// of it or, for "4862" and the empty text, the no-PIN state (empty). Used for every write
// of the setting, so that no clear PIN reaches the database. False when the hash cannot
// be made (a text crypt refuses, no random salt): the caller then writes nothing, so the
// PIN stored stays, and reports it.
bool storedFormOf(const QString& stored, QString& form);
// Whether a stored text is a hash this module made.
bool isHash(const QString& stored);
// The hash of a PIN with a fresh random salt; empty when it cannot be made.
QString hashPin(const QString& pin);
// Whether the entry matches the hash (constant time in the hash's length).
bool matches(const QString& entry, const QString& hash);

}  // namespace KvQSTBPin
