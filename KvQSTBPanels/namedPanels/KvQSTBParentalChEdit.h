#pragma once
// The parental channel editor (request "parentChannelsPanel"): the current user's
// blocked channels (parental_channels, blocked 1 and locked 0) on the right, ordered by
// channel number and shown under the name stored when they were blocked; the offered
// television services that are not blocked on the left. Blocking takes the channel out
// of the user's channel list (renumbered) and keeps the channel-list editor from
// offering it; unblocking only deletes the parental row. GUI thread only.
#include "KvQSTBChannelListsEdit.h"

using KvQSTBParentalChEditItem = KvQSTBChannelRow;

class KvQSTBParentalChEdit : public KvQSTBChannelListsEdit {
    Q_OBJECT
public:
    static const std::string PARENT_CH_LIST;     // "parent_ch_list"
    static const std::string PARENT_CHECK_LIST;  // "parent_check_list"
    static const std::string PARENT_LIST_LABEL;  // "parent_list_label"

    KvQSTBParentalChEdit();
    ~KvQSTBParentalChEdit() override;

    void fillParentChannelsList() { fillRightList(); }

protected:
    void fillRightList() override;
    bool skipOffered(int) override { return false; }
    void storeMarked(const QVector<KvQSTBChannelRow>& rows, int position) override;
    void removeMarked(const QVector<KvQSTBChannelRow>& rows) override;
};
