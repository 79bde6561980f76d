// The named panel frame on its template panel, placed by the proxy: its name and place,
// EXIT, showing and hiding, and Qt's own events passed on; the same for the channel-list
// editor, whose frame is the same.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMetaObject>

#include "KvQGUIPanel.h"
#include "KvQKeys.h"
#include "editor_test_env.h"

namespace {

using namespace KvQKey;

class Frame : public stb::test::EditorTest {};

TEST_F(Frame, TheTemplateIsPlacedNamedAndClosedByExitWhichGoesOnToTheProxy) {
    proxy->showNamedPanel(QStringLiteral("taskEditPanel"));
    auto* t = open<KvQSTBTaskEdit>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getName().toStdString(), "PanelTEMPLATE");
    EXPECT_EQ(t->getBoundingRect(), QRect(QPoint(64, 144), QPoint(1215, 575)));
    EXPECT_EQ(t->basePanel->getName().toStdString(), "template-basePanel:SimplePanel");
    EXPECT_EQ(t->getDataByName(KvQSTBTaskEdit::PANEL_NAME)->toStdString(), "TestName");
    t->contextInit();  // once only: the widgets are not built twice
    EXPECT_EQ(t->itemCount(), 1);
    EXPECT_TRUE(t->visible && t->enabled);

    bool called = false;
    QMetaObject::invokeMethod(t, [&called] { called = true; }, Qt::QueuedConnection);
    settle();
    EXPECT_TRUE(called) << "Qt's own handling is kept";

    // The panel's own EXIT: it hides and disables itself, the menu's base panel comes
    // back, and the key is not consumed.
    QKeyEvent exitKey(QEvent::KeyPress, EXIT, Qt::NoModifier);
    t->handleKeyPress(&exitKey);
    EXPECT_FALSE(t->visible);
    EXPECT_FALSE(t->enabled);
    EXPECT_TRUE(view->basePanel->visible && view->basePanel->enabled);
    EXPECT_FALSE(proxy->isConsumedKeyEvent());
    EXPECT_EQ(proxy->namedPanel, t) << "still the proxy's panel until released";
    QKeyEvent repeated(QEvent::KeyPress, EXIT, Qt::NoModifier, QString(), true);
    t->showPanel();
    t->handleKeyPress(&repeated);
    EXPECT_TRUE(t->visible) << "an auto-repeated EXIT does nothing";
    // Through the canvas the proxy's own EXIT handling follows and releases it.
    key(EXIT);
    EXPECT_EQ(proxy->namedPanel, nullptr);

    // Not the request's name: a second request builds a new panel.
    proxy->showNamedPanel(QStringLiteral("taskEditPanel"));
    EXPECT_EQ(maker.requests.size(), 2u);
    ASSERT_NE(proxy->namedPanel, nullptr);
    settle();
}

TEST_F(Frame, HidingAHiddenPanelStillErasesItsAreaAndShowingAShownOneDrawsItAgain) {
    proxy->showNamedPanel(QStringLiteral("taskEditPanel"));
    auto* t = open<KvQSTBTaskEdit>();
    ASSERT_NE(t, nullptr);
    settle();
    t->hidePanel();
    settle();
    t->setVisible(false);
    EXPECT_TRUE(t->hidePending);
    t->showPanel();
    EXPECT_TRUE(t->skipClear) << "emerging: drawn over what is there";
    t->setVisible(true);
    EXPECT_FALSE(t->skipClear) << "already shown: cleared and drawn again";
}

TEST_F(Frame, TheChannelEditorPassesQtsOwnEventsOn) {
    key(FAVORITES);
    auto* c = open<KvQSTBChannelEdit>();
    ASSERT_NE(c, nullptr);
    bool called = false;
    QMetaObject::invokeMethod(c, [&called] { called = true; }, Qt::QueuedConnection);
    settle();
    EXPECT_TRUE(called);
}

}  // namespace
