/*
 * Keeps named texts and tells the listeners registered for a name when that name is set. The map
 * owns each text until destruction and changes it in place, so a pointer from getDataByName to a
 * stored text follows later values. The setters store first and then call notify, which allows for
 * listeners that remove others or delete the provider while it runs.
 */
#include "KvQDataProvider.h"

#include <QDebug>

#include <cstdio>
#include <vector>

KvQDataProvider::KvQDataProvider() : QObject(nullptr), alive_(std::make_shared<bool>(true)) {}

KvQDataProvider::~KvQDataProvider() {
    *alive_ = false;
    for (auto& e : dataMap) delete e.second;
    dataMap.clear();
    listenerMap.clear();
}

QString& KvQDataProvider::emptyMessage() {
    static QString text = QStringLiteral("No data");
    return text;
}

QString* KvQDataProvider::getDataByName(const std::string& name) {
    auto it = dataMap.find(name);
    // An unknown name yields the shared placeholder; a pointer to it does not switch to the real
    // text once the name is set.
    if (it == dataMap.end()) return &emptyMessage();
    return it->second;
}

void KvQDataProvider::setDataByName(const std::string& name, const QString& value) {
    auto it = dataMap.find(name);
    if (it == dataMap.end())
        dataMap.emplace(name, new QString(value));
    else if (*it->second != value) {
        it->second->clear();
        it->second->append(value);
    }
    // Sent even when the value is unchanged.
    notify(name);
}

void KvQDataProvider::setDataByName(const std::string& name, const char* value) {
    // Null counts as empty. Bytes are read as Latin-1, so an "ä" in UTF-8 becomes two characters.
    const QString v = QString::fromLatin1(value ? value : "");
    auto it = dataMap.find(name);
    if (it == dataMap.end())
        dataMap.emplace(name, new QString(v));
    else if (*it->second != v) {
        it->second->clear();
        it->second->append(v);
    }
    notify(name);
}

void KvQDataProvider::setDataByName(const std::string& name, const std::string& value) {
    const QString v = QString::fromLatin1(value.data(), int(value.size()));
    auto it = dataMap.find(name);
    if (it == dataMap.end())
        dataMap.emplace(name, new QString(v));
    else {
        it->second->clear();
        it->second->append(v);
    }
    notify(name);
}

bool KvQDataProvider::hasDataListener(const std::string& name, KvQDataListenerInterface* listener) const {
    auto range = listenerMap.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == listener) return true;
    return false;
}

void KvQDataProvider::notify(const std::string& name) {
    // Walks a copy because a listener may add or remove entries, which could invalidate the
    // iterator; one added during the round is first called at the next set.
    std::vector<KvQDataListenerInterface*> snapshot;
    auto range = listenerMap.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) snapshot.push_back(it->second);
    // This copy of the flag outlives the provider: if a listener deletes it, the destructor clears
    // the flag and the loop ends before touching members.
    const std::shared_ptr<bool> alive = alive_;
    const std::string key = name;  // the caller's name may live in a listener that goes away
    for (KvQDataListenerInterface* l : snapshot) {
        if (!*alive) return;
        if (!hasDataListener(key, l)) continue;  // removed by an earlier listener
        if (!l) {
            qCritical() << "DP has call on NULL pointer";
            continue;
        }
        l->handleDataEvent(key);
    }
}

void KvQDataProvider::addDataListener(const std::string& name, KvQDataListenerInterface* listener) {
    // A repeated registration is ignored, so a listener is called once per set.
    if (hasDataListener(name, listener)) return;
    listenerMap.emplace(name, listener);  // multimap keeps insertion order within a key
}

void KvQDataProvider::removeDataListener(const std::string& name, KvQDataListenerInterface* listener) {
    bool found = false;
    auto range = listenerMap.equal_range(name);
    for (auto it = range.first; it != range.second;) {
        if (it->second == listener) {
            it = listenerMap.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    if (found) return;
    std::fputs("CRITICAL: In DP removeDataListener no such listener...", stdout);
    std::fflush(stdout);
    qWarning() << "CRITICAL: In DP remListener for name = " << QString::fromStdString(name) << " listener does not exist!";
}
