// The current user's channel list: building it from a scan, editing it, numbering it by
// position and by LCN, and bringing it in step after a rescan. Each operation's writes
// run in one transaction; an operation whose reads failed writes nothing.
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "KvQSTBDatabase.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"
#include "clock/clock.h"

namespace St = KvQSTBStatements;

namespace {

// True when the statement ran and its rows were read to the end without an error.
bool readWhole(KvQSTBStatementUse& s) { return s.query().lastError().type() == QSqlError::NoError; }

}  // namespace

// False means the rows must not be used: next() ends the loop on an error as it does at the end,
// and a shortened list would make channels look missing. The statement gives no network name, so
// that member stays empty.
bool KvQSTBDatabase::readUserList(QVector<UserChannelRow>& rows) {
    rows.clear();
    KvQSTBStatementUse s(*this, St::UserChannelsFull);
    if (!s.bind(":whereUserId", KvQSTBSystem::current().userId).run(Q_FUNC_INFO)) return false;
    while (s.next())
        rows.append({s.value(0).toInt(), s.value(1).toString(), s.value(2).toString(), s.value(3).toInt(),
                     s.value(4).toInt(), QString()});
    return readWhole(s);
}

bool KvQSTBDatabase::readScannedServices(QVector<UserChannelRow>& rows) {
    rows.clear();
    KvQSTBStatementUse s(*this, St::ScannedServices);
    if (!s.run(Q_FUNC_INFO)) return false;
    while (s.next())
        rows.append({s.value(0).toInt(), s.value(1).toString(), s.value(2).toString(), s.value(3).toInt(), 0,
                     s.value(4).toString()});
    return readWhole(s);
}

// False for a channel without a TV service row, with both outputs left as they were. The callers
// stop there, so no row without looked-up names is written.
bool KvQSTBDatabase::tvServiceNames(int channel, QString& service, QString& provider) {
    KvQSTBStatementUse s(*this, St::TvServiceInfo);
    s.bind(":whereAbsChannelNo", channel).run(Q_FUNC_INFO);
    if (!s.next()) return false;
    service = s.value(1).toString();
    provider = s.value(2).toString();
    return true;
}

bool KvQSTBDatabase::copyChannelInfoToUserTable(bool freeToAirOnly) {
    const int caPid = freeToAirOnly ? 0 : 65535;
    const QString network = KvQSTBSystem::current().curPrefProviderName;
    const int user = KvQSTBSystem::current().userId;
    // The preferred network's services first, then every other network's.
    QVector<UserChannelRow> services;
    // The order of the two statements sets the channel numbers: three services in the preferred
    // network and two elsewhere become 1 to 3 and 4 to 5. Reading is finished before the
    // transaction starts, so a failed read returns with nothing written.
    for (St::SQLStatment list : {St::NetworkTvServices, St::OtherNetworksTvServices}) {
        KvQSTBStatementUse s(*this, list);
        s.bind(":whereFreeCa", 1).bind(":whereNetName", network).bind(":whereCaPid", caPid);
        if (!s.run("copyChannelInfoToUserTable:sql_get_channel_info")) return false;
        while (s.next()) services.append({s.value(0).toInt(), s.value(1).toString(), s.value(2).toString(), 0, 0, {}});
        if (!readWhole(s)) return false;
    }
    return inConfTransaction([&] {
        // Both tables get the same numbers and names; the installer's row carries no user id. A
        // failure in either ends the lambda with false, so neither is left half filled.
        KvQSTBStatementUse mine(*this, St::PutUserChannel);
        KvQSTBStatementUse installer(*this, St::PutInstallerChannel);
        int number = 1;
        for (const UserChannelRow& r : services) {
            mine.bind(":valueUserChNo", number)
                .bind(":valueAbsChannel", r.channel)
                .bind(":valueServName", r.serviceName)
                .bind(":valueProvName", r.providerName)
                .bind(":valueUserId", user);
            installer.bind(":valueUserChNo", number)
                .bind(":valueAbsChannel", r.channel)
                .bind(":valueServName", r.serviceName)
                .bind(":valueProvName", r.providerName);
            if (!mine.run("copyChannelInfoToUserTable:sql_insert_user_channel_info") ||
                !installer.run("copyChannelInfoToUserTable:sql_insert_fact_channel_info"))
                return false;
            ++number;
        }
        return true;
    });
}

// The number is taken as given and no other row moves. To insert in between, call
// makeRoomInUserList(userChannel) first; fixNumberingOfUserChannels closes the gap a moved row
// leaves.
bool KvQSTBDatabase::putChannelToUserList(int channel, int userChannel) {
    const int listed = getUserChannelNoByAbs(channel);
    QString service, provider;
    if (!tvServiceNames(channel, service, provider)) return false;
    const int user = KvQSTBSystem::current().userId;
    return inConfTransaction([&] {
        // A result of 0 stands for a channel not in the list. A listed one is updated in place,
        // names included, instead of being entered a second time.
        if (listed != 0) {
            KvQSTBStatementUse s(*this, St::RenumberUserChannel);
            return s.bind(":setUserChNo", userChannel)
                .bind(":setServName", service)
                .bind(":setProvName", provider)
                .bind(":whereAbsChannel", channel)
                .bind(":whereUserId", user)
                .run(Q_FUNC_INFO);
        }
        KvQSTBStatementUse s(*this, St::PutUserChannel);
        return s.bind(":valueUserChNo", userChannel)
            .bind(":valueServName", service)
            .bind(":valueProvName", provider)
            .bind(":valueAbsChannel", channel)
            .bind(":valueUserId", user)
            .run(Q_FUNC_INFO);
    });
}

bool KvQSTBDatabase::clearChannelFromUserList(int channel) {
    KvQSTBStatementUse s(*this, St::DeleteUserChannel);
    return s.bind(":whereUserId", KvQSTBSystem::current().userId).bind(":whereAbsChannel", channel).run(Q_FUNC_INFO);
}

// No user id is bound, unlike in clearChannelFromUserList, so the current user does not narrow
// what is deleted. clearTablesForScan runs the same statement with another text for run.
bool KvQSTBDatabase::clearUserChannels() {
    KvQSTBStatementUse s(*this, St::ClearUserChannels);
    return s.run("clearUserChannels:sql_delete_user_channel_info");
}

bool KvQSTBDatabase::clearTablesForScan() {
    KvQSTBStatementUse s(*this, St::ClearUserChannels);
    return s.run("clearTablesForScan:sql_delete_user_channel_info");
}

// Gives out numbers from 1 in the order the rows were read, leaving out room. With rows A, B, C
// and room 2 they become 1, 3, 4. Room 0 is never met, so the numbers then have no gap.
bool KvQSTBDatabase::numberUserList(int room) {
    QVector<UserChannelRow> rows;
    if (!readUserList(rows)) return false;
    const int user = KvQSTBSystem::current().userId;
    return inConfTransaction([&] {
        KvQSTBStatementUse s(*this, St::SetUserChannelNumber);
        int number = 1;
        for (const UserChannelRow& r : rows) {
            if (number == room) ++number;
            s.bind(":setUserChNo", number++).bind(":whereAbsChannel", r.channel).bind(":whereUserId", user);
            if (!s.run(Q_FUNC_INFO)) return false;
        }
        return true;
    });
}

bool KvQSTBDatabase::fixNumberingOfUserChannels() { return numberUserList(0); }

// Frees userChannel for a following putChannelToUserList. A number past the end of the list is
// free anyway, and the rows are then just renumbered from 1.
bool KvQSTBDatabase::makeRoomInUserList(int userChannel) { return numberUserList(userChannel); }

// Looks one way: a listed channel missing from the scan gives false, a scanned service missing
// from the list does not.
bool KvQSTBDatabase::isUserChannelSync() {
    QVector<UserChannelRow> list, scanned;
    if (!readUserList(list) || !readScannedServices(scanned)) return true;  // nothing to mend on a guess
    QSet<int> present;
    for (const UserChannelRow& r : scanned) present.insert(r.channel);
    for (const UserChannelRow& r : list)
        if (!present.contains(r.channel)) return false;
    return true;
}

bool KvQSTBDatabase::updateUserChannelNames() {
    QVector<UserChannelRow> list, scanned;
    if (!readUserList(list) || !readScannedServices(scanned)) return false;
    // The hash points into scanned, which must not be changed while the hash is in use.
    QHash<int, const UserChannelRow*> byChannel;
    for (const UserChannelRow& r : scanned) byChannel.insert(r.channel, &r);
    bool changed = false;
    const int user = KvQSTBSystem::current().userId;
    inConfTransaction([&] {
        KvQSTBStatementUse s(*this, St::RenameUserChannel);
        for (const UserChannelRow& r : list) {
            const UserChannelRow* service = byChannel.value(r.channel);
            // Rows without a scanned service are left to resyncUserChannels. The service name
            // decides: a provider name that alone has changed is not written.
            if (!service || service->serviceName == r.serviceName) continue;
            s.bind(":setServName", service->serviceName)
                .bind(":setProvName", service->providerName)
                .bind(":whereAbsChannel", r.channel)
                .bind(":whereUserId", user);
            // Sets changed back and returns false in one step: the renames before this one are
            // undone with the transaction, so they must not be reported.
            if (!s.run(Q_FUNC_INFO)) return changed = false;
            changed = true;
        }
        return true;
    });
    return changed;
}

// Rows whose channel number vanished in a rescan are looked up by name. If 12 is gone and its
// service is now 40, the row moves to 40; if the name is not found, the row becomes -12. It keeps
// its names that way, so a later call can bring it back.
bool KvQSTBDatabase::resyncUserChannels() {
    QVector<UserChannelRow> list, scanned;
    // Without both lists every row would look lost: change nothing.
    if (!readUserList(list) || !readScannedServices(scanned)) return false;
    QSet<int> present, taken;
    for (const UserChannelRow& r : scanned) present.insert(r.channel);
    for (const UserChannelRow& r : list) taken.insert(r.channel);
    const int user = KvQSTBSystem::current().userId;
    return inConfTransaction([&] {
        for (const UserChannelRow& r : list) {
            if (present.contains(r.channel)) continue;
            int moved = getAbsChannelByName(r.serviceName, r.providerName);
            // Found again under a number the list already holds (the service is listed
            // twice now): the row becomes lost instead of replacing the other.
            if (moved < 0 || taken.contains(moved)) moved = -std::abs(r.channel);
            // A row already lost as -12 comes out as -12 again and needs no write.
            if (moved == r.channel) continue;
            KvQSTBStatementUse s(*this, St::MoveUserChannel);
            s.bind(":setAbsChNo", moved).bind(":whereAbsChannel", r.channel).bind(":whereUserId", user);
            if (!s.run(Q_FUNC_INFO)) return false;
            // taken follows the moves, so a second row whose name also leads to 40 becomes lost
            // instead of sharing the number.
            taken.remove(r.channel);
            taken.insert(moved);
        }
        return true;
    });
}

bool KvQSTBDatabase::updateLCNumbering() {
    const QString preferred = KvQSTBSystem::current().curPrefProviderName;
    const int maxPreferred = getMaxLCNForNetwork(preferred);
    // The other networks start at a multiple of 100 that is at least 100 above the preferred
    // network's highest number: 57 gives 157 and so 200, 101 gives 201 and so 300.
    const int sharedBase = int(std::ceil(double(float(maxPreferred + 100)) / 100.0) * 100.0);
    // Base 0 lets the preferred network keep its own numbers. Its counter starts at the highest
    // one, so the next number handed out lies above it.
    QHash<QString, int> counter{{preferred, maxPreferred}}, base{{preferred, 0}};
    QVector<UserChannelRow> list, scanned;
    if (!readUserList(list) || !readScannedServices(scanned)) return false;
    QHash<int, const UserChannelRow*> byChannel;
    for (UserChannelRow& r : scanned) {
        // An LCN of 1000 or more is replaced by the network's next counter number: with a
        // preferred maximum of 57 that is 58, then 59, while other networks begin at 1 here. This
        // has to be done before the list is walked, which reads lcn through the pointers.
        if (r.lcn >= 1000) r.lcn = counter[r.networkName] = counter.value(r.networkName) + 1;
        byChannel.insert(r.channel, &r);
    }
    QSet<int> given;
    const int user = KvQSTBSystem::current().userId;
    return inConfTransaction([&] {
        KvQSTBStatementUse s(*this, St::SetUserChannelLcn);
        for (const UserChannelRow& r : list) {
            const UserChannelRow* service = byChannel.value(r.channel);
            // A row without a scanned service gets LCN 0 and the null network. With a preferred
            // network set and sharedBase 200, the first such row takes 200 and the next 201, if
            // free.
            const int lcn = service ? service->lcn : 0;
            const QString network = service ? service->networkName : QString();
            if (!base.contains(network)) {
                base.insert(network, sharedBase);
                counter.insert(network, network.isNull() ? 0 : getMaxLCNForNetwork(network));
            }
            // The other networks share one base, so clashes are to be expected: with base 200, LCN
            // 5 of two networks is 205 twice. The earlier list row keeps it; the later one, with a
            // network maximum of 30, gets 231.
            int number = base.value(network) + lcn;
            // A number already given goes to the next free counter number: two rows
            // never share a logical channel number.
            while (given.contains(number)) number = base.value(network) + ++counter[network];
            given.insert(number);
            s.bind(":setLCN", number).bind(":whereAbsChannel", r.channel).bind(":whereUserId", user);
            if (!s.run(Q_FUNC_INFO)) return false;
        }
        return true;
    });
}

bool KvQSTBDatabase::putChannelToParentList(int channel, int blocked, int locked) {
    QString service, provider;
    if (!tvServiceNames(channel, service, provider)) return false;
    KvQSTBStatementUse s(*this, St::PutParentalChannel);
    return s.bind(":valueServName", service)
        .bind(":valueProvName", provider)
        .bind(":valueAbsChannel", channel)
        .bind(":valueUserId", KvQSTBSystem::current().userId)
        .bind(":valueIsBlocked", blocked)
        .bind(":valueIsLocked", locked)
        .run(Q_FUNC_INFO);
}

// Both flags are bound as conditions next to channel and user, so the caller has to pass the pair
// the row was stored with.
bool KvQSTBDatabase::clearChannelFromParentList(int channel, int blocked, int locked) {
    KvQSTBStatementUse s(*this, St::DeleteParentalChannel);
    return s.bind(":whereAbsChannel", channel)
        .bind(":whereUserId", KvQSTBSystem::current().userId)
        .bind(":whereIsBlocked", blocked)
        .bind(":whereIsLocked", locked)
        .run(Q_FUNC_INFO);
}

// The argument is ignored. Recently modified services are read first and then applied to the
// current user's list: scan state 0 takes a channel out, 1 puts a missing one in, and other values
// change nothing. One failed write undoes the whole call.
bool KvQSTBDatabase::autoAddCurFreqChannels(long) {
    const KvQSTBSystem& sys = KvQSTBSystem::current();
    // The library stamps its changes with the box's wall clock, so the cut-off is taken there.
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(
                           stb::clock::boxClock().wall().time_since_epoch()).count();
    struct Changed {
        int channel;
        QString service, provider;
        int lcn, scanState;
        QString network;
    };
    QVector<Changed> changed;
    {
        KvQSTBStatementUse s(*this, St::ModifiedTvServices);
        s.bind(":whereFreeCa", 1)
            .bind(":whereCaPid", sys.curChScanType == 0 ? 65535 : 0)
            .bind(":whereOptScanState", 0)
            .bind(":whereModified", static_cast<qulonglong>(now - 10));
        if (!s.run(Q_FUNC_INFO)) return false;
        while (s.next())
            changed.append({s.value(0).toInt(), s.value(1).toString(), s.value(2).toString(), s.value(4).toInt(),
                            s.value(5).toInt(), s.value(6).toString()});
        if (!readWhole(s)) return false;
    }
    QVector<UserChannelRow> list;
    if (!readUserList(list)) return false;  // a failed read writes nothing

    // Every place is chosen against the list as it was when the call began.
    const int highest = sys.userMaxChannel;
    const int user = sys.userId;
    return inConfTransaction([&] {
        for (const Changed& c : changed) {
            const bool listed = std::any_of(list.begin(), list.end(), [&](const UserChannelRow& r) { return r.channel == c.channel; });
            if (c.scanState == 0) {
                if (listed && !clearChannelFromUserList(c.channel)) return false;
                continue;
            }
            if (listed || c.scanState != 1) continue;
            const bool preferred = c.network == sys.curPrefProviderName;
            // highest doubles as the mark for no place found yet. For the preferred network, take
            // LCNs 1, 3, 7 at places 1, 2, 3 and highest 3: LCN 5 ends at 2, the place of the last
            // lower LCN, and LCN 0 gets 0, one before the first higher one. Services of other
            // networks end at highest. No other row is moved here.
            int place = highest;
            for (const UserChannelRow& r : list) {
                if (r.lcn < c.lcn) {
                    if (preferred) place = r.userNo;
                } else if (r.lcn > c.lcn && place == highest) {
                    place = preferred ? r.userNo - 1 : highest;
                }
            }
            KvQSTBStatementUse s(*this, St::PutUserChannel);
            if (!s.bind(":valueUserChNo", place)
                     .bind(":valueUserId", user)
                     .bind(":valueAbsChannel", c.channel)
                     .bind(":valueServName", c.service)
                     .bind(":valueProvName", c.provider)
                     .run(Q_FUNC_INFO))
                return false;
        }
        return true;
    });
}
