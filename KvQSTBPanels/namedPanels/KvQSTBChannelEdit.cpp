/*
 * Supplies the parts of the two-list editor that concern the viewer's own channel list: reading
 * it, keeping blocked services out of the offer, and writing additions and removals. The base
 * class handles the keys and calls these hooks, and it reads both lists again after each write.
 */
#include "KvQSTBChannelEdit.h"

#include <QSqlQuery>
#include <QVariant>

#include "KvQSTBDatabase.h"
#include "KvQSTBSystem.h"

const std::string KvQSTBChannelEdit::USER_CH_LIST = "user_ch_list";
const std::string KvQSTBChannelEdit::USER_CHECK_LIST = "user_check_list";
const std::string KvQSTBChannelEdit::USER_LIST_LABEL = "user_list_label";

namespace {
KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }
}  // namespace

KvQSTBChannelEdit::KvQSTBChannelEdit()
    : KvQSTBChannelListsEdit({QStringLiteral("ChEditPanel:KvQSTBChannelEdit"), QStringLiteral("editChannelsPanel"),
                              QStringLiteral("ChannelEdit"), USER_CH_LIST, USER_CHECK_LIST, USER_LIST_LABEL, 128,
                              "void KvQSTBChannelEdit::fillSelectedChannelInfo(int)",
                              "void KvQSTBChannelEdit::fillAllChannelsList()"}) {}

// Closing is done here because the base destructor does not do it; true lets it tune user channel
// 1 if the list was empty at first.
KvQSTBChannelEdit::~KvQSTBChannelEdit() { closeEditor(true); }

void KvQSTBChannelEdit::fillRightList() {
    QSqlQuery* q = db().getPrepedQuery(KvQSTBDatabase::DB_CONF, KvQSTBDatabase::SQLStatment::UserChannelsFull);
    q->bindValue(QStringLiteral(":whereUserId"), KvQSTBSystem::current().userId);
    fillRightFrom(*q, "void KvQSTBChannelEdit::fillUserChannelsList()");

    // Has to be complete before the left list is filled, since skipOffered tests against it. The
    // base class keeps that order by filling the right list first.
    blocked.clear();
    QSqlQuery* p = db().getPrepedQuery(KvQSTBDatabase::DB_CONF, KvQSTBDatabase::SQLStatment::ParentalChannels);
    p->bindValue(QStringLiteral(":whereUserId"), KvQSTBSystem::current().userId);
    p->bindValue(QStringLiteral(":whereIsBlocked"), 1);
    p->bindValue(QStringLiteral(":whereIsLocked"), 0);
    if (db().executeQuery(*p, "void KvQSTBChannelEdit::fillAllChannelsList()"))
        while (p->next()) blocked.append(p->value(0).toInt());
    db().endQuery(*p, KvQSTBDatabase::DB_CONF);
}

bool KvQSTBChannelEdit::skipOffered(int channel) { return blocked.contains(channel); }

void KvQSTBChannelEdit::storeMarked(const QVector<KvQSTBChannelRow>& rows, int position) {
    // All take the number of the right list's current row, whose service and those after
    // it move on first: the renumbering puts the added ones together at that place, the
    // cursor's, before the service that held it.
    if (!rows.isEmpty()) db().makeRoomInUserList(position + 1);
    // With the cursor on row 2, room is made at number 3 and each added service is given 3; the
    // renumbering then makes the numbers distinct.
    for (const KvQSTBChannelRow& r : rows) db().putChannelToUserList(r.channel, position + 1);
    db().fixNumberingOfUserChannels();
    db().updateLCNumbering();
}

void KvQSTBChannelEdit::removeMarked(const QVector<KvQSTBChannelRow>& rows) {
    for (const KvQSTBChannelRow& r : rows) db().clearChannelFromUserList(r.channel);
    db().fixNumberingOfUserChannels();
}
