#pragma once
// Works the schedule editor as a viewer does: the task list's cursor moved to a task's
// row, OK, the repeat rule chosen, OK, the operation chosen, OK. key presses one remote
// key on the fixture's wiring.
#include <gtest/gtest.h>

#include <functional>

#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQSTBScheduleEdit.h"

namespace stb::test {

// The row of the editor's task list holding the task of the channel and start, -1 without.
inline int scheduleRowOf(KvQSTBScheduleEdit* e, int channel, unsigned int start) {
    for (int i = 0; i < e->tasks().size(); ++i)
        if (e->tasks()[i].channel == channel && e->tasks()[i].start_epoch == start) return i;
    return -1;
}

// The repeat rule by its row (0 once, 1 daily, 2 weekly), the operation by its row (0 apply,
// 2 delete); the cursor is back on the task list afterwards.
inline void operateScheduleTask(KvQSTBScheduleEdit* e, int row, int repeat, int operation,
                                const std::function<void(int)>& key) {
    using namespace KvQKey;
    for (int n = 0; n < 20 && e->taskList()->getDataIndex() < row; ++n) key(CURSOR_DOWN);
    for (int n = 0; n < 20 && e->taskList()->getDataIndex() > row; ++n) key(CURSOR_UP);
    ASSERT_EQ(e->taskList()->getDataIndex(), row);
    key(OK);
    ASSERT_TRUE(e->repeatList()->isSelected());
    for (int n = 0; n < 4 && e->repeatList()->getDataIndex() < repeat; ++n) key(CURSOR_DOWN);
    for (int n = 0; n < 4 && e->repeatList()->getDataIndex() > repeat; ++n) key(CURSOR_UP);
    key(OK);
    ASSERT_TRUE(e->operationList()->isSelected());
    for (int n = 0; n < 3 && e->operationList()->getDataIndex() < operation; ++n) key(CURSOR_DOWN);
    key(OK);
    EXPECT_TRUE(e->taskList()->isSelected());
}

}  // namespace stb::test
