// A channel's audio, DVB subtitle and teletext subtitle streams as text entries, the
// viewer's stored choice per channel, and the choice by language preference. GUI thread
// (the caches are unguarded).
#include <QMap>
#include <QStringList>

#include "KvQSTBDatabase.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"

namespace St = KvQSTBStatements;

namespace {

// Runs of white space shrink to single blanks. storeChoice puts a choice through the same
// simplified(), so a stored entry still equals the listed one when the resolvers look it up.
QString field(const QVariant& v) { return v.isNull() ? QString() : v.toString().simplified(); }

// Entries are joined with commas and this word has none, so it matches no entry and sends the
// resolvers on to the language preferences.
const QString kAuto = QStringLiteral("auto");

}  // namespace

// Holds one channel's list at a time. An empty result is kept as well, so streams that appear
// later on the same channel show up after estreamsChangeEvent.
QStringList KvQSTBDatabase::getAudioLangCodes(int channel) {
    if (audioCache_.valid && audioCache_.channel == channel) return audioCache_.list;
    KvQSTBStatementUse s(*this, St::AudioStreams);
    s.bind(":whereAbsChannelNo", channel).run(Q_FUNC_INFO);
    // Sorted by language, audio type and codec; the PID keeps a second track of the same
    // kind (another PID) apart instead of replacing the first.
    QMap<QString, QString> byKey;
    while (s.next()) {
        const QStringList f{field(s.value(0)).toLower(), field(s.value(1)), field(s.value(2)),
                            field(s.value(3)),           field(s.value(4)), field(s.value(5))};
        // The first four fields form the key, so values() comes out in key order. The PID sorts as
        // text: eng,0,ac3,1000 stands before eng,0,ac3,200. A row with the same four fields
        // replaces the earlier one.
        byKey.insert(QStringList(f.mid(0, 4)).join(','), f.join(','));
    }
    audioCache_ = {byKey.values(), true, channel};
    return audioCache_.list;
}

QStringList KvQSTBDatabase::getSubtitleLangCodes(int channel) {
    if (subtitleCache_.valid && subtitleCache_.channel == channel) return subtitleCache_.list;
    KvQSTBStatementUse s(*this, St::SubtitleStreams);
    s.bind(":whereAbsChannelNo", channel).run(Q_FUNC_INFO);
    // The second field tells the subtitle kinds apart once the lists are joined.
    // subResolverReturnFormatter reads its numbers by position: field 3 here, fields 3 and 4 of a
    // txt entry.
    QStringList list;
    while (s.next())
        list << QStringList{field(s.value(0)).toLower(), "dvb", field(s.value(1)), field(s.value(2))}.join(',');
    subtitleCache_ = {list, true, channel};
    return list;
}

QStringList KvQSTBDatabase::getTeletextSubtitleLangCodes(int channel) {
    if (teletextCache_.valid && teletextCache_.channel == channel) return teletextCache_.list;
    KvQSTBStatementUse s(*this, St::TeletextSubtitles);
    s.bind(":whereAbsChannelNo", channel).run(Q_FUNC_INFO);
    QStringList list;
    while (s.next())
        list << QStringList{field(s.value(0)).toLower(), "txt", field(s.value(1)), field(s.value(2)),
                            field(s.value(3))}
                    .join(',');
    teletextCache_ = {list, true, channel};
    return list;
}

// Without a teletext row the result is 0 and *language keeps its old value. A caller that needs
// just the PID may pass a null pointer.
int KvQSTBDatabase::getTeletextPIDandLang(int channel, QString* language) {
    KvQSTBStatementUse s(*this, St::TeletextStream);
    s.bind(":whereAbsChannelNo", channel).run(Q_FUNC_INFO);
    if (!s.next()) return 0;
    if (language) *language = s.value(1).toString();
    return s.value(0).toInt();
}

// Must run when a channel's streams change, as the getters go by valid and the channel number
// alone.
void KvQSTBDatabase::estreamsChangeEvent() {
    for (StreamListCache* c : {&audioCache_, &subtitleCache_, &teletextCache_}) {
        c->list.clear();
        c->valid = false;
    }
}

QString KvQSTBDatabase::storedChoice(St::SQLStatment statement, int channel) {
    KvQSTBStatementUse s(*this, statement);
    s.bind(":whereUserId", KvQSTBSystem::current().userId).bind(":whereAbsChannel", channel).run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toString() : kAuto;
}

void KvQSTBDatabase::storeChoice(St::SQLStatment statement, const char* name, int channel, const QString& choice) {
    KvQSTBStatementUse s(*this, statement);
    s.bind(name, choice.simplified())
        .bind(":whereUserId", KvQSTBSystem::current().userId)
        .bind(":whereAbsChannel", channel)
        .run(Q_FUNC_INFO);
}

QString KvQSTBDatabase::getCurrentUserChannelAudioLangCode(int channel) {
    return storedChoice(St::UserChannelAudio, channel);
}
QString KvQSTBDatabase::getCurrentUserChannelSubLangCode(int channel) {
    return storedChoice(St::UserChannelSubtitle, channel);
}
void KvQSTBDatabase::updateCurrentUserChannelAudioLangCode(int channel, const QString& choice) {
    storeChoice(St::SetUserChannelAudio, ":setAudioLang", channel, choice);
}
void KvQSTBDatabase::updateCurrentUserChannelSubLangCode(int channel, const QString& choice) {
    storeChoice(St::SetUserChannelSubtitle, ":setSubtitleLang", channel, choice);
}

QString KvQSTBDatabase::preferenceText(St::SQLStatment statement, const QString& user) {
    const int id = getUserNameId(user);
    KvQSTBStatementUse s(*this, statement);
    s.bind(":whereUserId", id).run(Q_FUNC_INFO);
    QStringList codes;
    while (s.next()) codes << s.value(0).toString();
    return codes.join(';');
}

QString KvQSTBDatabase::getPrefAudioLangCodes(const QString& user) { return preferenceText(St::PrefAudioIsoCodes, user); }
QString KvQSTBDatabase::getPrefSubtitleLangCodes(const QString& user) {
    return preferenceText(St::PrefSubtitleIsoCodes, user);
}

namespace {

// The first entry that begins with a preferred code, preferences first; -1 for none.
int preferred(const QStringList& entries, const QString& preferences) {
    // Preferences are the outer loop, so their rank beats list order: with deu;eng and the entries
    // eng,... and deu,... the result is 1.
    for (const QString& code : preferences.split(';')) {
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].startsWith(code)) return i;
    }
    return -1;
}

}  // namespace

KvQSTBDatabase::AudioChoice KvQSTBDatabase::audioResolverReturnFormatter(const QString& entry) {
    const QStringList p = entry.split(',');
    // A comma inside a field makes more than six parts; the default choice is returned then, not
    // shifted numbers.
    if (p.size() != 6) return {};
    return {p[3].toInt(), p[4].toInt(), p[5].toInt()};
}

QString KvQSTBDatabase::subResolverReturnFormatter(const QString& entry) {
    if (entry.isEmpty()) return QString();
    const QStringList p = entry.split(',');
    if (p.value(1) == "txt") {
        // Teletext sends magazine 8 as 0. Entry deu,txt,100,0,136 gives 8 * 256 + 136, so txt2184;
        // entry deu,dvb,1,310 gives dvb310.
        int magazine = p.value(3).toInt();
        if (magazine == 0) magazine = 8;
        return "txt" + QString::number(magazine * 256 + p.value(4).toInt());
    }
    return "dvb" + p.value(3);
}

KvQSTBDatabase::AudioChoice KvQSTBDatabase::getResolvedAudioPID(int channel) {
    const QString stored = getCurrentUserChannelAudioLangCode(channel);
    const QStringList list = getAudioLangCodes(channel);
    if (list.contains(stored)) return audioResolverReturnFormatter(stored);
    // Reached also when the stored choice is auto already, so a call that finds no listed choice
    // writes to the database.
    updateCurrentUserChannelAudioLangCode(channel, kAuto);
    const int i = preferred(list, getPrefAudioLangCodes(KvQSTBSystem::current().userName));
    if (i >= 0) return audioResolverReturnFormatter(list[i]);
    return list.isEmpty() ? AudioChoice{} : audioResolverReturnFormatter(list.first());
}

// Unlike audio, there is no fall-back to the first entry, and the preferences count when
// curSubtitleDisplay is 1. A listed choice is honoured whatever that setting says.
QString KvQSTBDatabase::getResolvedSubtitlePID(int channel) {
    const QString stored = getCurrentUserChannelSubLangCode(channel);
    // Tested before the list lookup: _off is no entry, so it would be overwritten with auto there
    // and the viewer's choice would be lost.
    if (stored == "_off") return QString();
    // DVB entries come first, so they win over teletext in the same language.
    const QStringList list = getSubtitleLangCodes(channel) + getTeletextSubtitleLangCodes(channel);
    if (list.contains(stored)) return subResolverReturnFormatter(stored);
    updateCurrentUserChannelSubLangCode(channel, kAuto);
    if (KvQSTBSystem::current().curSubtitleDisplay != 1) return QString();
    const int i = preferred(list, getPrefSubtitleLangCodes(KvQSTBSystem::current().userName));
    return i >= 0 ? subResolverReturnFormatter(list[i]) : QString();
}
