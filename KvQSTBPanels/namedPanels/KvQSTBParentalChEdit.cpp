/*
 * Supplies the parental variant of the two-list channel editor. The base class receives the names,
 * data keys and query labels through its constructor, and the overrides here fill the right list
 * and store or remove the marked channels in the database.
 */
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
}  // namespace

KvQSTBParentalChEdit::KvQSTBParentalChEdit()
    : KvQSTBChannelListsEdit({QStringLiteral("ChEditPanel:KvQSTBChannelEdit"),
                              QStringLiteral("KvQSTBParentalChEditPanel"), QStringLiteral("KvQSTBParentalChEdit"),
                              PARENT_CH_LIST, PARENT_CHECK_LIST, PARENT_LIST_LABEL, 268,
                              "void KvQSTBParentalChEdit::fillSelectedChannelInfo(int)",
                              "void KvQSTBParentalChEdit::fillAllChannelsList()"}) {}

// While this body runs, virtual calls still reach this class's overrides; from the base class's
// destructor they no longer would.
KvQSTBParentalChEdit::~KvQSTBParentalChEdit() { closeEditor(true); }

void KvQSTBParentalChEdit::fillRightList() {
    QSqlQuery* q = db().getPrepedQuery(KvQSTBDatabase::DB_CONF, KvQSTBDatabase::SQLStatment::ParentalChannels);
    q->bindValue(QStringLiteral(":whereUserId"), KvQSTBSystem::current().userId);
    q->bindValue(QStringLiteral(":whereIsBlocked"), 1);
    q->bindValue(QStringLiteral(":whereIsLocked"), 0);
    fillRightFrom(*q, "void KvQSTBParentalChEdit::fillParentChannelsList()");
}

void KvQSTBParentalChEdit::storeMarked(const QVector<KvQSTBChannelRow>& rows, int) {
    for (const KvQSTBChannelRow& r : rows) {
        db().putChannelToParentList(r.channel, 1, 0);
        db().clearChannelFromUserList(r.channel);
    }
    // The numbering is repaired once, after the loop has taken all marked channels out of the
    // user's list.
    db().fixNumberingOfUserChannels();
    db().updateLCNumbering();
}

void KvQSTBParentalChEdit::removeMarked(const QVector<KvQSTBChannelRow>& rows) {
    // 1 and 0 are the blocked and locked values that fillRightList binds, so the rows meant are
    // those it lists.
    for (const KvQSTBChannelRow& r : rows) db().clearChannelFromParentList(r.channel, 1, 0);
}
