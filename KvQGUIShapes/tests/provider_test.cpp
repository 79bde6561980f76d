// Named data providers: values, notification order, registrations changed from inside a
// notification, and the escaping of outside text into list and grid values.
#include <gtest/gtest.h>

#include <functional>

#include "KvQDataProvider.h"
#include "KvQGUIValueText.h"
#include "gui_test_env.h"

using stb::guitest::GuiTest;

namespace {

// Records its calls and then runs an optional action. Listeners that share one order vector show
// their relative call order; with a null order only the count and last name are kept.
struct Listener : KvQDataListenerInterface {
    explicit Listener(std::vector<std::string>* order = nullptr, const char* tag = "") : order(order), tag(tag) {}
    void handleDataEvent(const std::string& name) override {
        ++calls;
        last = name;
        if (order) order->push_back(tag);
        // The action runs last because it may unregister listeners or delete the provider. By then
        // the name has been copied, so the reference is not read afterwards.
        if (action) action();
    }
    std::vector<std::string>* order;
    std::string tag;
    int calls = 0;
    std::string last;
    std::function<void()> action;
};

class ProviderTest : public GuiTest {};

}  // namespace

TEST_F(ProviderTest, ValuesAndNoData) {
    KvQDataProvider dp;
    QString* a = dp.getDataByName("X");
    EXPECT_EQ(*a, "No data");
    // Unknown names share one placeholder string, so the pointer says nothing about which name was
    // asked for.
    EXPECT_EQ(a, dp.getDataByName("Y"));
    dp.setDataByName("A", QStringLiteral("one"));
    // The pointer is kept across later sets to show that a new value is written into the same
    // QString, whichever overload (QString, std::string or C string) delivers it.
    QString* stored = dp.getDataByName("A");
    dp.setDataByName("A", std::string("two"));
    EXPECT_EQ(stored, dp.getDataByName("A"));  // the same object, refilled
    EXPECT_EQ(*stored, "two");
    dp.setDataByName("A", "three");
    EXPECT_EQ(*stored, "three");
}

TEST_F(ProviderTest, EverySetNotifiesInRegistrationOrderOncePerListener) {
    KvQDataProvider dp;
    std::vector<std::string> order;
    Listener first(&order, "first"), second(&order, "second"), other(&order, "other");
    dp.addDataListener("A", &first);
    dp.addDataListener("A", &second);
    // The repeated registration is ignored and does not move the listener: each set still gives
    // "first" once, ahead of "second".
    dp.addDataListener("A", &first);  // once per name
    dp.addDataListener("B", &other);
    dp.setDataByName("A", QStringLiteral("v"));
    dp.setDataByName("A", QStringLiteral("v"));  // unchanged: still notified
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second"}));
    EXPECT_EQ(other.calls, 0);
}

TEST_F(ProviderTest, NullListenerReportedOthersStillCalled) {
    KvQDataProvider dp;
    Listener l;
    // The null entry is registered ahead of the real listener, so the notification has to get past
    // it to reach l.
    dp.addDataListener("A", nullptr);
    dp.addDataListener("A", &l);
    dp.setDataByName("A", "x");
    EXPECT_TRUE(log->contains("DP has call on NULL pointer"));
    EXPECT_EQ(l.calls, 1);
}

TEST_F(ProviderTest, RemovingUnknownListenerReports) {
    KvQDataProvider dp;
    Listener l;
    // Capture must start before the removal, because the message is printed during the call. It is
    // compared whole, with no line break at its end; the log gets a different text that includes
    // the name.
    testing::internal::CaptureStdout();
    dp.removeDataListener("A", &l);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CRITICAL: In DP removeDataListener no such listener...");
    EXPECT_TRUE(log->contains("CRITICAL: In DP remListener for name =  \"A\"  listener does not exist!"));
}

TEST_F(ProviderTest, ListenerRemovedDuringNotificationIsNotCalledNoneSkipped) {
    KvQDataProvider dp;
    std::vector<std::string> order;
    Listener a(&order, "a"), b(&order, "b"), c(&order, "c");
    dp.addDataListener("N", &a);
    dp.addDataListener("N", &b);
    dp.addDataListener("N", &c);
    // Listener b is removed while a is being called, before its own turn. It must be left out of
    // the running notification, and c must still get its call.
    a.action = [&] { dp.removeDataListener("N", &b); };
    dp.setDataByName("N", "1");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
    order.clear();
    // A listener that removes itself does not make the next one be skipped.
    a.action = [&] { dp.removeDataListener("N", &a); };
    // Registering b again puts it behind c. In the second set a removes itself, and c and b must
    // both still follow.
    dp.addDataListener("N", &b);
    dp.setDataByName("N", "2");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(ProviderTest, ListenerAddedOrProviderDeletedDuringNotification) {
    // The provider is on the heap because a listener deletes it below. The listeners are on the
    // stack, so deleting the provider must not free them.
    auto* dp = new KvQDataProvider();
    std::vector<std::string> order;
    Listener a(&order, "a"), late(&order, "late"), b(&order, "b");
    dp->addDataListener("N", &a);
    dp->addDataListener("N", &b);
    a.action = [&] { dp->addDataListener("N", &late); };
    dp->setDataByName("N", "1");
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));  // the newcomer waits for the next set
    a.action = [&] {
        delete dp;  // a listener that closes the panel owning the provider
        dp = nullptr;
    };
    // The provider is gone when this listener returns, so setDataByName must not touch its own
    // members after that. The action clears dp through its reference capture, which shows that it
    // ran.
    dp->setDataByName("N", "2");
    EXPECT_EQ(dp, nullptr);
}

TEST_F(ProviderTest, EscapedCellsFromCapturedNames) {
    // Service names of the Italian capture and a guide title of the Czech one, alone and
    // with the characters the views treat as special.
    struct Case {
        QString in, out;
    };
    // Lookalike characters stand in for the separators: U+037E for the semicolon between cells and
    // U+2223 for the bar between rows. The text still reads the same but no longer splits.
    const QChar semi(0x037E), bar(0x2223);
    const std::vector<Case> cases = {
        {"Rai 1", "Rai 1"},
        {"Rai 3 TGR Emilia Romagna", "Rai 3 TGR Emilia Romagna"},
        {QString::fromUtf8("Zázraky přírody"), QString::fromUtf8("Zázraky přírody")},
        {"Rai News 24; ore 20", QString("Rai News 24") + semi + " ore 20"},
        {"Rai 2|HD", QString("Rai 2") + bar + "HD"},
        {"Rai Radio1\nnotizie", "Rai Radio1 notizie"},
        {QString(QChar(0x0C)) + "Rai Radio2", " Rai Radio2"},
        {QString(QChar(0x01)) + QString::fromLatin1("\xdb\x24\x24\xff") + "Rai Radio3", QString::fromLatin1(" \xdb$$\xff") + "Rai Radio3"},
    };
    // Control characters, including newline and form feed, each become one space, so the length is
    // unchanged. Accented letters and other Latin-1 characters above the control range pass
    // through as they are.
    for (const Case& c : cases) EXPECT_EQ(KvQGUIValueText::cell(c.in), c.out) << c.in.toStdString();
    const QString list = KvQGUIValueText::listValue({"Rai 1", "Rai 2;HD", QString(QChar(0x0C)) + "x"});
    // One input contains a semicolon, so an unescaped list would split into four parts here.
    EXPECT_EQ(list.split(';').size(), 3);
    EXPECT_FALSE(list.split(';')[2].startsWith(QChar(0x0C)));
    const QString grid = KvQGUIValueText::gridValue({{"Rai 1", "a|b"}, {"Rai 3;TGR", "c\nd"}});
    const QStringList rows = grid.split('|');
    // The bar inside "a|b" and the semicolon inside "Rai 3;TGR" must not add a row or a cell: two
    // rows of two cells go in, and the same shape comes out.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].split(';').size(), 2);
    EXPECT_EQ(rows[1].split(';').size(), 2);
    EXPECT_FALSE(grid.contains('\n'));
}
