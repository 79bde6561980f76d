#include "KvQSTBParentalChEdit.h"

#include <QSqlQuery>
#include <QVariant>

#include "KvQSTBDatabase.h"
#include "KvQSTBSystem.h"

const std::string KvQSTBParentalChEdit::PARENT_CH_LIST = "parent_ch_list";
const std::string KvQSTBParentalChEdit::PARENT_CHECK_LIST = "parent_check_list";
const std::string KvQSTBParentalChEdit::PARENT_LIST_LABEL = "parent_list_label";

namespace {
KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }

KvQSTBChannelListsEdit::Names parentalNames() {
    KvQSTBChannelListsEdit::Names n;
    n.panelName = QStringLiteral("ChEditPanel:KvQSTBChannelEdit");
    n.builtName = QStringLiteral("KvQSTBParentalChEditPanel");
    n.prefix = QStringLiteral("KvQSTBParentalChEdit");
    n.rightList = KvQSTBParentalChEdit::PARENT_CH_LIST;
    n.rightCheckList = KvQSTBParentalChEdit::PARENT_CHECK_LIST;
    n.rightListLabel = KvQSTBParentalChEdit::PARENT_LIST_LABEL;
    n.rightHeading = 268;
    n.infoTag = "void KvQSTBParentalChEdit::fillSelectedChannelInfo(int)";
    n.offeredTag = "void KvQSTBParentalChEdit::fillAllChannelsList()";
    return n;
}
}  // namespace

KvQSTBParentalChEdit::KvQSTBParentalChEdit() : KvQSTBChannelListsEdit(parentalNames()) {}

KvQSTBParentalChEdit::~KvQSTBParentalChEdit() { closeEditor(true); }

void KvQSTBParentalChEdit::fillRightList() {
    QSqlQuery* q = db().getPrepedQuery(KvQSTBDatabase::DB_CONF, KvQSTBDatabase::SQLStatment::ParentalChannels);
    q->bindValue(QStringLiteral(":whereUserId"), KvQSTBSystem::current().userId);
    q->bindValue(QStringLiteral(":whereIsBlocked"), 1);
    q->bindValue(QStringLiteral(":whereIsLocked"), 0);
    rightChannels.clear();
    if (db().executeQuery(*q, "void KvQSTBParentalChEdit::fillParentChannelsList()")) {
        while (q->next()) {
            KvQSTBChannelRow row;
            row.channel = q->value(0).toInt();
            row.servName = q->value(1).toString();
            rightChannels.append(row);
        }
    }
    db().endQuery(*q, KvQSTBDatabase::DB_CONF);
    fillRows(rightChannels, PARENT_CH_LIST, PARENT_CHECK_LIST, marksInRight);
}

void KvQSTBParentalChEdit::storeMarked(const QVector<KvQSTBChannelRow>& rows, int) {
    for (const KvQSTBChannelRow& r : rows) {
        db().putChannelToParentList(r.channel, 1, 0);
        db().clearChannelFromUserList(r.channel);
    }
    db().fixNumberingOfUserChannels();
    db().updateLCNumbering();
}

void KvQSTBParentalChEdit::removeMarked(const QVector<KvQSTBChannelRow>& rows) {
    for (const KvQSTBChannelRow& r : rows) db().clearChannelFromParentList(r.channel, 1, 0);
}
