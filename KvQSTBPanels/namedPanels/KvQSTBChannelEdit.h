#pragma once
// The channel-list editor (request "editChannelsPanel"): the viewer's own channel list
// (user_channels of the current user) on the right, in its numbering order; the scanned
// television services not in it, and not blocked by the parental editor, on the left.
// Every add or removal is written at once, renumbers the list 1..n and tells the
// information bar; the panel going away has the configuration database stored, and tunes
// user channel 1 when the list was empty at opening and is not now. GUI thread only.
#include "KvQSTBChannelListsEdit.h"

using KvQSTBChannelEditItem = KvQSTBChannelRow;

class KvQSTBChannelEdit : public KvQSTBChannelListsEdit {
    Q_OBJECT
public:
    static const std::string USER_CH_LIST;     // "user_ch_list"
    static const std::string USER_CHECK_LIST;  // "user_check_list"
    static const std::string USER_LIST_LABEL;  // "user_list_label"

    KvQSTBChannelEdit();
    ~KvQSTBChannelEdit() override;

    void fillUserChannelsList() { fillRightList(); }

protected:
    void fillRightList() override;
    bool skipOffered(int channel) override;
    void storeMarked(const QVector<KvQSTBChannelRow>& rows, int position) override;
    void removeMarked(const QVector<KvQSTBChannelRow>& rows) override;

private:
    QVector<int> blocked;  // the parental editor's channels, read at every fill
};
