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

KvQSTBChannelListsEdit::Names channelEditNames() {
    KvQSTBChannelListsEdit::Names n;
    n.panelName = QStringLiteral("ChEditPanel:KvQSTBChannelEdit");
    n.builtName = QStringLiteral("editChannelsPanel");
    n.prefix = QStringLiteral("ChannelEdit");
    n.rightList = KvQSTBChannelEdit::USER_CH_LIST;
    n.rightCheckList = KvQSTBChannelEdit::USER_CHECK_LIST;
    n.rightListLabel = KvQSTBChannelEdit::USER_LIST_LABEL;
    n.rightHeading = 128;
    n.infoTag = "void KvQSTBChannelEdit::fillSelectedChannelInfo(int)";
    n.offeredTag = "void KvQSTBChannelEdit::fillAllChannelsList()";
    return n;
}
}  // namespace

KvQSTBChannelEdit::KvQSTBChannelEdit() : KvQSTBChannelListsEdit(channelEditNames()) {}

KvQSTBChannelEdit::~KvQSTBChannelEdit() { closeEditor(true); }

void KvQSTBChannelEdit::fillRightList() {
    QSqlQuery* q = db().getPrepedQuery(KvQSTBDatabase::DB_CONF, KvQSTBDatabase::SQLStatment::UserChannelsFull);
    q->bindValue(QStringLiteral(":whereUserId"), KvQSTBSystem::current().userId);
    rightChannels.clear();
    if (db().executeQuery(*q, "void KvQSTBChannelEdit::fillUserChannelsList()")) {
        while (q->next()) {
            KvQSTBChannelRow row;
            row.channel = q->value(0).toInt();
            row.servName = q->value(1).toString();
            rightChannels.append(row);
        }
    }
    db().endQuery(*q, KvQSTBDatabase::DB_CONF);
    fillRows(rightChannels, USER_CH_LIST, USER_CHECK_LIST, marksInRight);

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
    // All take the number of the right list's current row; the renumbering then puts
    // them together at that place.
    for (const KvQSTBChannelRow& r : rows) db().putChannelToUserList(r.channel, position + 1);
    db().fixNumberingOfUserChannels();
    db().updateLCNumbering();
}

void KvQSTBChannelEdit::removeMarked(const QVector<KvQSTBChannelRow>& rows) {
    for (const KvQSTBChannelRow& r : rows) db().clearChannelFromUserList(r.channel);
    db().fixNumberingOfUserChannels();
}
