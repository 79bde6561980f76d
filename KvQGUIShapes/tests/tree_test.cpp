// Component tree: geometry, add counts, deletion, visibility, the paint passes.
#include <gtest/gtest.h>

#include <QResizeEvent>

#include <array>

#include "KvQDataProviderInterface.h"
#include "KvQGUIRelativeSize.h"
#include "KvQShapeComponent.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;

namespace {

// Counts its hooks.
class Probe : public KvQShapeComponent {
public:
    // The default argument is evaluated at each call, so two Probes made without a size get two
    // separate size objects.
    explicit Probe(KvQGUIRelativeSize* s = new KvQGUIRelativeSize()) : KvQShapeComponent(s) {}
    void clear(QPainter&) override { ++clears; }
    void draw(QPainter&) override { ++draws; }
    // Lays the probe out inside its parent's content rectangle, on a local copy because
    // handleDisplayChange takes a pointer. GeometryTablesAtBothScreenSizes reads the rectangles
    // right after addItem, without painting, so the layout has to be done by then.
    void contextInit() override {
        QRect r = getParent()->getContentRect();
        handleDisplayChange(&r);
    }
    // The press is counted before the flags act, so a press that is consumed or that disables the
    // probe still shows in presses.
    void handleKeyPress(QKeyEvent*) override {
        ++presses;
        if (consume) consumeCurrentKeyEvent();
        if (disableOnPress) setEnabled(false);
    }
    void handleKeyRelease(QKeyEvent*) override { ++releases; }
    int clears = 0, draws = 0, presses = 0, releases = 0;
    bool consume = false, disableOnPress = false;
};

class TreeTest : public GuiTest {};

}  // namespace

TEST_F(TreeTest, FreshComponentState) {
    // The canvas has to exist first: the fresh component's rectangle checked below is the whole
    // 1280x720 canvas. QRect corners are inclusive, hence 1279 and 719.
    makeCanvas();
    KvQShapeComponent c;
    EXPECT_EQ(c.getName(), "Unnamed:KvQShapeComponent");
    EXPECT_EQ(c.getContentRect(), QRect(QPoint(0, 0), QPoint(1279, 719)));
    EXPECT_EQ(c.getBoundingRect(), c.getContentRect());
    EXPECT_TRUE(c.getDirty());
    EXPECT_TRUE(c.isVisible());
    EXPECT_TRUE(c.isEnabled());
    EXPECT_FALSE(c.isSelectable());
    EXPECT_EQ(c.getAddCount(), 0);
    // A component without a parent is its own parent, not null. A walk up the tree must therefore
    // stop where getParent() returns the component itself.
    EXPECT_EQ(c.getParent(), &c);
    EXPECT_FALSE(c.isInScope());
}

TEST_F(TreeTest, GeometryTablesAtBothScreenSizes) {
    // Nested relative sizes as the panels use them; the rectangles follow from
    // single-precision products truncated toward zero at each level.
    struct Case {
        int w, h;
        // One entry per nesting level, outermost first: left, top, width and height as fractions
        // of the parent's content rectangle.
        std::vector<std::array<float, 4>> chain;
        QRect expect;
    };
    // Third row traced: the outer level is at 64,28 and 1152x662 (28.8 and 662.4 truncated). The
    // inner one adds 57 and 62 to the origin, giving 121,90, and is 1036x264, so its inclusive
    // corner is 121+1036-1 = 1156 and 90+264-1 = 353. Truncating once at the end would give other
    // numbers.
    const std::vector<Case> cases = {
        {1280, 720, {{0.25f, 0.5f, 0.5f, 0.25f}}, QRect(QPoint(320, 360), QPoint(959, 539))},
        {1280, 720, {{0.05f, 0.095f, 0.9f, 0.4f}}, QRect(QPoint(64, 68), QPoint(1215, 355))},
        {1280, 720, {{0.05f, 0.04f, 0.9f, 0.92f}, {0.05f, 0.095f, 0.9f, 0.4f}}, QRect(QPoint(121, 90), QPoint(1156, 353))},
        {1280, 720, {{0.33f, 0.33f, 0.33f, 0.33f}, {0.33f, 0.33f, 0.33f, 0.33f}}, QRect(QPoint(561, 315), QPoint(699, 392))},
        {1280, 720, {{0.11f, 0.1f, 0.78f, 0.8f}}, QRect(QPoint(140, 72), QPoint(1137, 647))},
        // 720 x 0.7 is 504 in single precision (503.99... in double).
        {1280, 720, {{0.1f, 0.7f, 0.3f, 0.3f}}, QRect(QPoint(128, 504), QPoint(511, 719))},
        {720, 576, {{0.11f, 0.1f, 0.78f, 0.8f}, {0.0f, 0.01f, 1.0f, 0.82f}}, QRect(QPoint(79, 61), QPoint(639, 437))},
        {720, 576, {{0.1f, 0.1f, 0.8f, 0.8f}, {0.1f, 0.1f, 0.8f, 0.8f}, {0.3f, 0.3f, 0.3f, 0.3f}}, QRect(QPoint(267, 213), QPoint(404, 322))},
        {720, 576, {{0.07f, 0.06f, 0.86f, 0.88f}}, QRect(QPoint(50, 34), QPoint(668, 539))},
        {720, 576, {{0.09f, 0.08f, 0.82f, 0.84f}, {0.28f, 0.4f, 0.44f, 0.15f}}, QRect(QPoint(229, 239), QPoint(487, 310))},
    };
    for (const Case& c : cases) {
        makeCanvas(c.w, c.h);
        KvQShapeInterface* parent = canvas;
        Probe* leaf = nullptr;
        // Builds from the canvas downwards: each level is attached before it becomes a parent, so
        // its own rectangle is already known when the next level is laid out in it.
        for (const auto& s : c.chain) {
            leaf = new Probe(new KvQGUIRelativeSize(s[0], s[1], s[2], s[3]));
            parent->addItem(leaf);
            parent = leaf;
        }
        EXPECT_EQ(leaf->getContentRect(), c.expect) << c.w << "x" << c.h << " depth " << c.chain.size();
        // The screen size is fixed per canvas, so each case takes a new one. The pointer is
        // cleared because it would otherwise dangle after the last case.
        delete canvas;
        canvas = nullptr;
    }
}

TEST_F(TreeTest, LayoutInGivenRectangleAndPercentages) {
    makeCanvas();
    KvQShapeComponent c(new KvQGUIRelativeSize(0.25f, 0.5f, 0.5f, 0.25f));
    // The rectangle is 100 wide and 200 high. A quarter of 100 puts the left edge at 10+25 = 35
    // and half of 200 puts the top at 20+100 = 120; the size is 50x50, so the corner is 84,169.
    QRect r(QPoint(10, 20), QPoint(109, 219));
    c.handleDisplayChange(&r);
    EXPECT_EQ(c.getContentRect(), QRect(QPoint(35, 120), QPoint(84, 169)));
    EXPECT_EQ(c.getBoundingRect(), c.getContentRect());
    // getContentRect() returns a reference that can be written through. With a width of 101,
    // getRefHLoc(50) gives 50, a share of the component, while getHLoc(100) gives 1280, the width
    // of the canvas.
    c.getContentRect() = QRect(0, 0, 101, 10);
    EXPECT_EQ(c.getRefHLoc(50.0f), 50);
    EXPECT_EQ(c.getHLoc(100.0f), 1280);
}

TEST_F(TreeTest, AddCountsAndWarnings) {
    makeCanvas();
    KvQShapeComponent parent;
    auto* child = new KvQShapeComponent();
    parent.addItem(child);
    // The second add is reported but still carried out: the parent lists the child twice and the
    // add count follows. One removeItem then takes out both entries and brings the count back to
    // 0.
    parent.addItem(child);
    EXPECT_TRUE(log->contains("WARNING: Adding same component multiple times name="));
    EXPECT_EQ(parent.itemCount(), 2);
    EXPECT_EQ(child->getAddCount(), 2);
    parent.removeItem(child);
    EXPECT_EQ(parent.itemCount(), 0);
    EXPECT_EQ(child->getAddCount(), 0);
    // An extra decrement at zero is reported and leaves the count at 0, so it cannot go negative.
    child->decAddCount();
    EXPECT_TRUE(log->contains("WARNING: Removing same component more than added name="));
    EXPECT_EQ(child->getAddCount(), 0);
    // removeItem only detaches, so the child is still the test's to delete.
    delete child;
}

TEST_F(TreeTest, DeleteSkipsChildHeldElsewhere) {
    makeCanvas();
    auto* a = new KvQShapeComponent();
    KvQShapeComponent other;
    auto* shared = new KvQShapeComponent();
    a->addItem(shared);
    other.addItem(shared);
    // The shared child has an add count of 2. Taking it out of a leaves 1, so it is logged with
    // that count and kept alive, because the other parent still points to it.
    a->deleteAllItems();
    EXPECT_TRUE(log->contains("live references named"));
    EXPECT_TRUE(log->contains("count= 1"));
    EXPECT_EQ(other.itemCount(), 1);
    delete a;
    // Detached before it is deleted: other lives until the end of the test and would be left with
    // a pointer to a freed child.
    other.removeItem(shared);
    delete shared;
}

TEST_F(TreeTest, SetSizeParkedAfterAttach) {
    makeCanvas();
    auto* c = new Probe(new KvQGUIRelativeSize(0, 0, 0.5f, 0.5f));
    auto* before = new KvQGUIRelativeSize(0, 0, 0.25f, 0.25f);
    // Before attaching, a new size replaces the old one at once.
    c->setSize(before);
    EXPECT_EQ(c->getSize(), before);
    canvas->addItem(c);
    auto* after = new KvQGUIRelativeSize(0.5f, 0.5f, 0.5f, 0.5f);
    // Once attached, the new size waits and getSize() goes on returning the old one. The next
    // paint swaps it in and lays the component out again, here to the lower right quarter of the
    // screen.
    c->setSize(after);
    EXPECT_EQ(c->getSize(), before);
    paint();
    EXPECT_EQ(c->getSize(), after);
    EXPECT_EQ(c->getContentRect(), QRect(QPoint(640, 360), QPoint(1279, 719)));
}

TEST_F(TreeTest, HideClearsOnceAndShowDrawsWithoutClear) {
    makeCanvas();
    auto* c = new Probe();
    canvas->addItem(c);
    c->setDirty();  // attaching marks nothing: the caller does
    paint();
    EXPECT_EQ(c->draws, 1);
    EXPECT_EQ(c->clears, 0);  // skipClear on a new component
    c->setVisible(false);
    EXPECT_TRUE(c->isVisible());  // until the clear pass erased it
    paint();
    EXPECT_EQ(c->clears, 1);
    EXPECT_EQ(c->draws, 1);
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(c->getDirty());
    // Coming back draws without a clear, since a new component skips it: clears stays at 1 while
    // draws goes to 2.
    c->setVisible(true);
    paint();
    EXPECT_EQ(c->clears, 1);
    EXPECT_EQ(c->draws, 2);
    c->setVisible(false);
    paint();
    c->setClearOnEmerge(true);
    c->setVisible(true);
    paint();
    // Clear number two came from the second hide and number three from emerging with
    // setClearOnEmerge(true). Only the emerging paint also drew, so draws is 3.
    EXPECT_EQ(c->clears, 3);
    EXPECT_EQ(c->draws, 3);
}

TEST_F(TreeTest, MarkingSpreadsToOverlappingSiblingsOnly) {
    makeCanvas();
    auto* parent = new Probe();
    canvas->addItem(parent);
    auto* a = new Probe(new KvQGUIRelativeSize(0, 0, 0.5f, 0.5f));
    // This covers 320,180 to 959,539 and so shares a corner area with a, which ends at 639,359.
    // The third sibling starts far to the lower right of both.
    auto* b = new Probe(new KvQGUIRelativeSize(0.25f, 0.25f, 0.5f, 0.5f));
    auto* far = new Probe(new KvQGUIRelativeSize(0.9f, 0.9f, 0.1f, 0.1f));
    parent->addItem(a);
    parent->addItem(b);
    parent->addItem(far);
    // The first paint brings all four probes to one draw and leaves them unmarked, so the counts
    // further down show just what marking a causes.
    parent->setDirty();
    paint();
    a->setDirty();
    EXPECT_TRUE(b->getDirty());
    EXPECT_FALSE(far->getDirty());
    // Marking goes sideways to siblings that overlap, not up to the parent, whose draw count
    // therefore stays at 1.
    EXPECT_FALSE(parent->getDirty());
    paint();
    EXPECT_EQ(a->draws, 2);
    EXPECT_EQ(b->draws, 2);
    EXPECT_EQ(far->draws, 1);
    EXPECT_EQ(parent->draws, 1);
    EXPECT_TRUE(canvas->isFrameClean());
    a->setDirty();
    a->setDirty();  // already dirty: still clears the frame-clean flag
    EXPECT_FALSE(canvas->isFrameClean());
}

TEST_F(TreeTest, DeleteWaitsForOrdinaryPaint) {
    makeCanvas();
    auto* a = new Probe();
    canvas->addItem(a);
    paint();
    // setDelete() only leaves a mark; the item stays in its parent's list until an ordinary paint
    // comes by.
    a->setDelete();
    EXPECT_EQ(canvas->itemCount(), 1);
    canvas->forceScreenUpdate(a);  // a forced update does not delete
    EXPECT_EQ(canvas->itemCount(), 1);
    a->setUpdate();
    paint();
    EXPECT_EQ(canvas->itemCount(), 0);
}

TEST_F(TreeTest, KeysReachSubtreeBeforeComponentAndStopWhenConsumed) {
    makeCanvas();
    auto* A = new Probe();
    auto* childOfA = new Probe();
    auto* B = new Probe();
    canvas->addItem(A);
    A->addItem(childOfA);
    canvas->addItem(B);
    // The child is asked before A, and A before B, which was added later. Consuming the key in the
    // child therefore leaves both other counts at 0.
    childOfA->consume = true;
    press(0x31);
    release(0x31);
    EXPECT_EQ(childOfA->presses, 1);
    EXPECT_EQ(A->presses, 0);
    EXPECT_EQ(B->presses, 0);
    childOfA->consume = false;
    // Called outside a key handler, so it holds from the next press on. Compare
    // EnableChangeInsideKeyHandlerWaitsForRelease, where the change is put off.
    A->setEnabled(false);
    press(0x32);
    release(0x32);
    EXPECT_EQ(childOfA->presses, 1);  // a disabled component's subtree is skipped
    EXPECT_EQ(B->presses, 1);
}

TEST_F(TreeTest, ReleasesOnlyToThoseThatAsked) {
    makeCanvas();
    auto* asks = new Probe();
    auto* silent = new Probe();
    asks->setHandlesKeyReleases(true);
    canvas->addItem(silent);
    canvas->addItem(asks);
    press(0x31);
    release(0x31);
    EXPECT_EQ(asks->releases, 1);
    EXPECT_EQ(silent->releases, 0);
    // The silent probe was added first and stops the press before it reaches the other one. The
    // release is then withheld too, so releases stays at 1 although that probe asked for them.
    silent->consume = true;  // a consumed press: its release reaches nobody
    press(0x32);
    release(0x32);
    EXPECT_EQ(asks->releases, 1);
}

TEST_F(TreeTest, EnableChangeInsideKeyHandlerWaitsForRelease) {
    makeCanvas();
    auto* c = new Probe();
    c->setHandlesKeyReleases(true);
    c->disableOnPress = true;
    canvas->addItem(c);
    press(0x31);
    // The handler has already called setEnabled(false), but the change is held back while the key
    // is down. This way the component that saw the press also gets the repeat and the release, and
    // is disabled after that.
    EXPECT_TRUE(c->isEnabled());
    advanceMs(1200);
    press(0x31);  // repeat of the held key still reaches it
    EXPECT_EQ(c->presses, 2);
    release(0x31);
    EXPECT_EQ(c->releases, 1);
    EXPECT_FALSE(c->isEnabled());
}

TEST_F(TreeTest, CloseQuitsOnceAndClosesInheritedProvider) {
    makeCanvas();
    struct CountingProvider : KvQDataProviderInterface {
        QString v;
        int closes = 0;
        // Hands out the address of a member, so the pointer stays valid as long as the provider
        // does.
        QString* getDataByName(const std::string&) override { return &v; }
        void handleRemoteEvent(int) override {}
        void addDataListener(const std::string&, KvQDataListenerInterface*) override {}
        void removeDataListener(const std::string&, KvQDataListenerInterface*) override {}
        void dataMiner() override {}
        void close() override { ++closes; }
        void setDataByName(const std::string&, const QString&) override {}
        void setDataByName(const std::string&, const std::string&) override {}
        void setDataByName(const std::string&, const char*) override {}
    } dp;
    auto* holder = new Probe();
    holder->setDataProvider(&dp);
    canvas->addItem(holder);
    for (int i = 0; i < 3; ++i) holder->addItem(new Probe());
    canvas->close();
    // close() runs once per component that sees the provider, not once per provider: 3 children +
    // 1 holder = 4. A provider's close() must therefore bear repeated calls.
    EXPECT_EQ(dp.closes, 4);  // three children inherit it, the holder has it
    // The provider is a local that ends with this test while the canvas lives on, so the subtree
    // pointing to it is taken out and deleted first.
    canvas->removeItem(holder);
    delete holder;
}

TEST_F(TreeTest, NoticesReachThoseThatAskParentsFirstWhateverTheirState) {
    makeCanvas();
    struct Noticer : KvQShapeComponent {
        std::vector<std::string>* order;
        std::string tag;
        // Setting handlesStbExceptions is how a component asks for notices; without it the walk
        // passes over the component itself.
        Noticer(std::vector<std::string>* o, std::string t) : order(o), tag(std::move(t)) { handlesStbExceptions = true; }
        void handleStbException(QEvent*) override { order->push_back(tag); }
    };
    std::vector<std::string> order;
    auto* parent = new Noticer(&order, "parent");
    auto* child = new Noticer(&order, "child");
    auto* silent = new KvQShapeComponent();
    auto* hidden = new Noticer(&order, "hidden");
    canvas->addItem(parent);
    parent->addItem(child);
    parent->addItem(silent);
    // The silent component does not ask and is not called, yet its children are still visited.
    // Being hidden or disabled does not keep a notice away either, unlike key presses, which skip
    // a disabled subtree.
    silent->addItem(hidden);
    hidden->setVisible(false);
    hidden->setEnabled(false);
    QEvent e(QEvent::User);
    canvas->KvQStbExceptionEvent(&e);
    EXPECT_EQ(order, (std::vector<std::string>{"parent", "child", "hidden"}));
}
