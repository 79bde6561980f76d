// The container component and the menu item record.
#include <gtest/gtest.h>

#include <QVariant>
#include <QVector>

#include "KvQGUIProxy.h"
#include "KvQGUIRelativeSize.h"
#include "KvQSTBMenuItems.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;

namespace {
class ContainerTest : public GuiTest {};

// Acts as a result row: fromRow can work with value(int) alone, and QVector::value gives an
// invalid QVariant for an index past the end.
struct Row {
    QVector<QVariant> v;
    QVariant value(int i) const { return v.value(i); }
};
}  // namespace

TEST_F(ContainerTest, ProxyPlacesItselfInItsParent) {
    makeCanvas();
    auto* parent = new KvQShapeComponent();
    canvas->addItem(parent);
    // getContentRect returns a reference, so the test sets the parent's area directly. This comes
    // before addItem, so the proxy has a real area to be placed in.
    parent->getContentRect() = QRect(QPoint(10, 20), QPoint(109, 69));
    auto* whole = new KvQGUIProxy();
    parent->addItem(whole);
    EXPECT_EQ(whole->getName(), "Unnamed:KvQGUIProxy");
    EXPECT_EQ(whole->getReferencePoint(), QPoint(10, 20));
    EXPECT_EQ(whole->getContentRect(), QRect(QPoint(10, 20), QPoint(109, 69)));
    parent->getContentRect() = QRect(QPoint(0, 0), QPoint(99, 49));
    // The right half of a 100 by 50 parent: x starts at 0.5 * 100 = 50 and runs 50 pixels, to 99.
    auto* right = new KvQGUIProxy(new KvQGUIRelativeSize(0.5f, 0, 0.5f, 1.0f));
    parent->addItem(right);
    EXPECT_EQ(right->getBoundingRect(), QRect(QPoint(50, 0), QPoint(99, 49)));
    EXPECT_EQ(right->getReferencePoint(), QPoint(50, 0));
}

TEST_F(ContainerTest, MenuItemRecord) {
    KvQSTBMenuItems d;
    EXPECT_EQ(d.pwdPropId + d.listIndex + d.itemId + d.leafItemId + d.typeId + d.helpItemId, 0);
    EXPECT_TRUE(d.targetName.isEmpty() && d.itemText.isEmpty() && d.spareText2.isEmpty());
    // Columns are read by position: 0 is typeId, 1 leafItemId, 2 targetName, 4 helpItemId, 5
    // itemText, 6 itemId and 8 pwdPropId.
    Row r{{2, 17, "installPanel", "icon.svg", 40, "Installation", 3, "", QVariant()}};
    const KvQSTBMenuItems m = KvQSTBMenuItems::fromRow(r);
    EXPECT_EQ(m.typeId, 2);
    EXPECT_EQ(m.leafItemId, 17);
    EXPECT_EQ(m.targetName, "installPanel");
    EXPECT_EQ(m.helpItemId, 40);
    EXPECT_EQ(m.itemText, "Installation");
    EXPECT_EQ(m.itemId, 3);
    EXPECT_EQ(m.pwdPropId, 0);  // NULL: no PIN
    // Text that is no number converts to 0, the same result as NULL.
    Row pin{{4, 1, "x", "", 0, "", 1, "", "abc"}};
    EXPECT_EQ(KvQSTBMenuItems::fromRow(pin).pwdPropId, 0);
}
