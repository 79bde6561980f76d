// Look-ups between absolute, user and logical channel numbers, frequencies and names.
// Read-only; any thread.
#include <QStringList>

#include "KvQSTBDatabase.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"

namespace St = KvQSTBStatements;


// A pure look-up: the tuner state records the channel it makes current (and its name,
// through serviceName) itself, so other callers' look-ups leave it alone.
int KvQSTBDatabase::getAbsChannelNo(const QString& user, int userChannel, QString* serviceName) {
    // A name without a user still yields an id here, the default user's, so the look-up then runs
    // on that user's list instead of failing.
    const int id = getUserNameId(user);
    {
        // The block ends this statement object's life before the fallback below runs a statement
        // of its own.
        KvQSTBStatementUse s(*this, St::AbsChannelOfUserNo);
        s.bind(":whereUserId", id).bind(":whereUserChNo", userChannel).run(Q_FUNC_INFO);
        if (s.next()) {
            if (serviceName) *serviceName = s.value(1).toString();
            return s.value(0).toInt();
        }
    }
    // The fallback returns a channel but no name: clearing the text keeps a name left from the
    // caller's earlier look-up from being paired with the new number.
    if (serviceName) serviceName->clear();
    return getMinAbsChannelNo();
}

int KvQSTBDatabase::getLogicalChannelNo(const QString& user, int userChannel) {
    const int id = getUserNameId(user);
    KvQSTBStatementUse s(*this, St::LcnOfUserNo);
    s.bind(":whereUserId", id).bind(":whereUserChNo", userChannel).run(Q_FUNC_INFO);
    // A row whose number is null also reads as 0, so the caller cannot tell an unnumbered channel
    // from an unlisted one.
    return s.next() ? s.value(0).toInt() : 0;
}

int KvQSTBDatabase::getUserChannelNoByAbs(int channel) {
    KvQSTBStatementUse s(*this, St::UserNoOfAbsChannel);
    s.bind(":whereUserId", KvQSTBSystem::current().userId).bind(":whereAbsChNo", channel).run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toInt() : 0;
}

int KvQSTBDatabase::getUserChannelNoByLCN(int lcn) {
    KvQSTBStatementUse s(*this, St::UserNoOfLcn);
    s.bind(":whereUserId", KvQSTBSystem::current().userId).bind(":whereLCN", lcn).run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toInt() : 0;
}

int KvQSTBDatabase::getMinAbsChannelNo() {
    KvQSTBStatementUse s(*this, St::MinTvChannel);
    s.run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toInt() : 0;
}

qint64 KvQSTBDatabase::getFreqOfAbsChannel(int channel) {
    KvQSTBStatementUse s(*this, St::ServiceDetails);
    s.bind(":whereChannel", channel).run(Q_FUNC_INFO);
    // Read as 64 bits, since a value in Hz above 2147483647 does not fit an int.
    return s.next() ? s.value(0).toLongLong() : 0;
}

unsigned int KvQSTBDatabase::getFreqOfProvider(const QString& network) {
    KvQSTBStatementUse s(*this, St::NetworkTvServices);
    s.bind(":whereFreeCa", 0).bind(":whereNetName", network).bind(":whereCaPid", 0).run(Q_FUNC_INFO);
    // Only the first row is used, so with several matching services the statement's row order
    // decides which frequency is returned.
    return s.next() ? s.value(3).toUInt() : 0;
}

int KvQSTBDatabase::getMaxLCNForNetwork(const QString& network) {
    KvQSTBStatementUse s(*this, St::MaxNetworkLcn);
    s.bind(":whereNetwork", network).run(Q_FUNC_INFO);
    return s.next() ? s.value(0).toInt() : 0;
}

int KvQSTBDatabase::getAbsChannelByName(const QString& service, const QString& provider) {
    KvQSTBStatementUse s(*this, St::TvServicesByName);
    s.bind(":whereServName", service).bind(":whereProvName", provider).bind(":optScanState", 1).run(Q_FUNC_INFO);
    // The result for no match is -1 here, not 0 as in the look-ups above; when several services
    // match, the first row wins.
    return s.next() ? s.value(0).toInt() : -1;
}

int KvQSTBDatabase::getChannelPayState(int channel) {
    KvQSTBStatementUse s(*this, St::ChannelPayState);
    s.bind(":whereAbsChannel", channel).run("getChannelPayState:sql_get_abs_ch_freeca");
    // The && binds before the ?:, so a missing row and a false flag both end as 0.
    return s.next() && s.value(0).toBool() ? 1 : 0;
}

void KvQSTBDatabase::getChannelInfo(int channel, qint64* frequency, QString* service, QString* provider, bool plain) {
    KvQSTBStatementUse s(*this, St::TvServiceInfo);
    s.bind(":whereAbsChannelNo", channel).run("getChannelInfo:sql_get_channel_info_by_no");
    // These start out neutral and are copied out whether or not a row was found, so a missing
    // channel overwrites the caller's old values with 0 and empty texts. A null pointer skips that
    // output.
    QString name, prov;
    qint64 freq = 0;
    if (s.next()) {
        name = s.value(1).toString();
        prov = s.value(2).toString();
        if (!plain) {
            // For example "News" with service id 101 and LCN 5 becomes "News - SEID:101 - LCN:5".
            // getShowInfo cuts this text at its first hyphen to get the short name back, so a
            // changed separator must be changed there too.
            name += " - SEID:" + s.value(6).toString() + " - LCN:" + s.value(7).toString();
            prov += " - ONID:" + s.value(4).toString() + " - STID:" + s.value(5).toString();
        }
        freq = s.value(3).toLongLong();
    }
    if (frequency) *frequency = freq;
    if (service) *service = name;
    if (provider) *provider = prov;
}

QString KvQSTBDatabase::getProviderNameList(bool freeToAirOnly) {
    KvQSTBStatementUse s(*this, St::NetworkNames);
    s.bind(":whereBelowEqFreeCa", freeToAirOnly ? 0 : 1).run(Q_FUNC_INFO);
    QStringList names;
    while (s.next()) names << s.value(0).toString();
    // Without rows the result is empty, which a caller splitting at ";" sees as one empty entry.
    return names.join(';');
}
