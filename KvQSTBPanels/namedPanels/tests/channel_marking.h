#pragma once
// Marks a channel in the channel lists editor as a viewer does: the cursor of the list
// (the offered one on the left, the edited one on the right) moved to the channel's row,
// then OK. key presses one remote key on the fixture's wiring.
#include <gtest/gtest.h>

#include <functional>

#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQSTBChannelEdit.h"

namespace stb::test {

inline void markChannel(KvQSTBChannelListsEdit* e, bool left, int channel, const std::function<void(int)>& key) {
    const auto& rows = left ? e->offered() : e->edited();
    KvQGUIListView* list = left ? e->leftList() : e->rightList();
    int at = -1;
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].channel == channel) at = i;
    ASSERT_GE(at, 0) << "channel " << channel;
    for (int n = 0; n < 100 && list->getDataIndex() < at; ++n) key(KvQKey::CURSOR_DOWN);
    for (int n = 0; n < 100 && list->getDataIndex() > at; ++n) key(KvQKey::CURSOR_UP);
    ASSERT_EQ(list->getDataIndex(), at);
    key(KvQKey::OK);
    ASSERT_TRUE((left ? e->offered() : e->edited())[at].marked);
}

}  // namespace stb::test
