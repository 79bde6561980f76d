/*
 * Keeps at most one channel write waiting behind a zero-interval timer; a newer value replaces the
 * held one in place, so a burst of changes costs one database write.
 */
#include "KvQSTBChannelStore.h"

#include "KvQSTBDatabase.h"

namespace {

// The configuration row of the user channel.
constexpr int kRowUserChannelNo = 2;

}  // namespace

KvQSTBChannelStore::KvQSTBChannelStore() {
    timer.setSingleShot(true);
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { flush(); });
}

KvQSTBChannelStore::~KvQSTBChannelStore() {
    // getInstance() would create a new database object if none were left, so a held value is
    // written only while one exists.
    if (KvQSTBDatabase::db) flush();
}

void KvQSTBChannelStore::storeNow(int value, const QString& text) {
    held = false;
    timer.stop();
    write(value, text);
}

void KvQSTBChannelStore::storeLater(int value, const QString& text) {
    held = true;
    heldValue = value;
    heldText = text;
    if (!timer.isActive()) timer.start();
}

void KvQSTBChannelStore::flush() {
    if (!held) return;
    held = false;
    timer.stop();
    write(heldValue, heldText);
}

void KvQSTBChannelStore::write(int value, const QString& text) {
    KvQSTBDatabase::getInstance()->setPropertyValue(kRowUserChannelNo, value, text);
}
