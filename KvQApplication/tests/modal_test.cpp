// The application frame and its modal panels: one answer with the right action code per
// showing, time-outs, collisions, the PIN digits hidden on screen and in the key log.
#include <gtest/gtest.h>

#include "KvQShapeCanvas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>

#include "KvQApplication.h"
#include "KvQGUILabel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQKeys.h"
#include "KvQShapeCanvas.h"
#include "gui_test_env.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "inputPanel/KvQInputPanel.h"
#include "numericPanel/KvQNumericPanel.h"
#include "KvQGUITableView.h"

using stb::guitest::GuiTest;

class Receiver : public QObject {
    Q_OBJECT
public slots:
    void action(int id) {
        actions.push_back(id);
        if (again) {
            again = false;
            again_panel->actionListener(this, SLOT(action(int)));
            again_panel->showOKMessage(QStringLiteral("once more"), 4);
        }
    }
    void input(QString text, int id) {
        texts.push_back(text);
        actions.push_back(id);
    }

public:
    std::vector<int> actions;
    std::vector<QString> texts;
    bool again = false;
    KvQSTBMessagePanel* again_panel = nullptr;
};

namespace {

class ModalTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        makeCanvas();
        app = KvQApplication::getKvQAppInstance();
        msg = KvQApplication::getMessagePanel();
        num = KvQApplication::getNumericPanel();
        in = KvQApplication::getInputPanel();
    }
    // A keyboard in the settings object's form: five rows of fourteen keys, a legend
    // row of the digits and the four colour keys (U+26AB behind a header of the key's
    // colour), letters with national ones, digits, punctuation, "_" and the delete key.
    static QString keyLayout() {
        QStringList legend = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
        const unsigned char colours[4][3] = {{219, 36, 36}, {58, 244, 61}, {244, 211, 58}, {36, 58, 219}};
        for (const auto& c : colours) {
            QString dot(QChar(0x26AB));
            KvQGUITableView::setHeader(dot, c[0], c[1], c[2], 255);
            legend << dot;
        }
        const QStringList rows = {legend.join(';'), "a;b;c;d;e;f;g;h;i;j;k;l;m;n",
                                  QString::fromUtf8("o;p;q;r;s;t;u;v;w;x;y;z;ä;ö"),
                                  QString::fromUtf8("ü;ß;é;1;2;3;4;5;6;7;8;9;0;-"),
                                  ".;,;?;!;@;_;" + KvQInputPanel::delKey};
        return rows.join('|');
    }
    void openInput(Receiver& r, const QString& rex = QStringLiteral(".*"), int timeoutMS = 0) {
        in->actionListener(&r, SLOT(input(QString, int)));
        in->showInputPanel(keyLayout(), QStringLiteral("default"), rex, QStringLiteral("Name"), 1, 10, timeoutMS, 7);
    }
    // Keys go to the modal layer once a paint has latched system render.
    void key(int k) {
        paint();
        press(k);
        release(k);
    }
    // Runs Qt's timers until the receiver has answers (or a generous bound).
    void waitForAnswer(Receiver& r, size_t n) {
        QElapsedTimer bound;  // only catches a hang
        bound.start();
        while (r.actions.size() < n && bound.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    KvQApplication* app = nullptr;
    KvQSTBMessagePanel* msg = nullptr;
    KvQNumericPanel* num = nullptr;
    KvQInputPanel* in = nullptr;
};

}  // namespace

TEST_F(ModalTest, FrameGeometryBySizeStep) {
    struct Case {
        int step;
        float x, y, w, h;
    };
    for (const Case& c : {Case{0, 0.11f, 0.10f, 0.78f, 0.80f}, Case{1, 0.09f, 0.08f, 0.82f, 0.84f},
                          Case{2, 0.07f, 0.06f, 0.86f, 0.88f}, Case{3, 0.05f, 0.04f, 0.90f, 0.92f}}) {
        std::unique_ptr<KvQGUIRelativeSize> s(KvQApplication::interfaceGeometry(c.step));
        EXPECT_FLOAT_EQ(s->getX(), c.x) << c.step;
        EXPECT_FLOAT_EQ(s->getY(), c.y) << c.step;
        EXPECT_FLOAT_EQ(s->getWidth(), c.w) << c.step;
        EXPECT_FLOAT_EQ(s->getHeight(), c.h) << c.step;
    }
    EXPECT_EQ(KvQApplication::getNumericPanel(), num);
    EXPECT_EQ(KvQApplication::getKvQAppInstance(), app);
}

TEST_F(ModalTest, OkMessageKeysAnswerOnce) {
    struct Case {
        int key;
        std::vector<int> answer;
    };
    for (const Case& c : {Case{KvQKey::OK, {1}}, Case{KvQKey::GREEN, {1}}, Case{KvQKey::EXIT, {10}}}) {
        Receiver r;
        msg->actionListener(&r, SLOT(action(int)));
        msg->showOKMessage(QStringLiteral("Rai 1"));
        EXPECT_EQ(*msg->getDataByName(KvQSTBMessagePanel::OK_LABEL), " ");
        key(KvQKey::RED);  // consumed, changes nothing in the one-button form
        EXPECT_TRUE(r.actions.empty());
        key(c.key);
        key(c.key);  // closed: nothing more
        EXPECT_EQ(r.actions, c.answer) << c.key;
        EXPECT_FALSE(canvas->isSystemRenderLatched() && msg->isOpen());
    }
}

TEST_F(ModalTest, ExtraCloseKeyAnswersOnceEvenWhenItIsAnAnsweringKey) {
    for (int extra : {KvQKey::INFO, KvQKey::EXIT, KvQKey::OK, KvQKey::GREEN}) {
        Receiver r;
        msg->actionListener(&r, SLOT(action(int)));
        msg->showOKMessage(QStringLiteral("m"), 1, QString(), 10, 0, 1, extra);
        key(extra);
        const std::vector<int> want = {extra == KvQKey::EXIT ? 10 : 1};
        EXPECT_EQ(r.actions, want) << std::hex << extra;
    }
    Receiver r;
    msg->actionListener(&r, SLOT(action(int)));
    msg->showCancelOKMessage(QStringLiteral("m"));
    key(KvQKey::INFO);  // no extra key in the two-button form
    EXPECT_TRUE(r.actions.empty());
    key(KvQKey::EXIT);
    EXPECT_EQ(r.actions, std::vector<int>{10});
}

TEST_F(ModalTest, TwoButtonFocusAndKeys) {
    Receiver r;
    msg->actionListener(&r, SLOT(action(int)));
    msg->showCancelOKMessage(QStringLiteral("Delete?"), 1, QStringLiteral("Yes"), 10, 2, QStringLiteral("No"));
    EXPECT_TRUE(msg->okLabel()->isSelected());
    key(KvQKey::CURSOR_LEFT);
    key(KvQKey::CURSOR_LEFT);  // on Cancel already: nothing
    EXPECT_TRUE(msg->cancelLabel()->isSelected());
    key(KvQKey::OK);
    EXPECT_EQ(r.actions, std::vector<int>{2});

    msg->actionListener(&r, SLOT(action(int)));
    msg->showCancelOKMessage(QStringLiteral("Delete?"), 1, QStringLiteral("Yes"), 10, 2, QStringLiteral("No"), 0, 2);
    EXPECT_TRUE(msg->cancelLabel()->isSelected());  // timeout answers Cancel: focus on it
    key(KvQKey::CURSOR_RIGHT);
    key(KvQKey::OK);
    EXPECT_EQ(r.actions, (std::vector<int>{2, 1}));

    msg->actionListener(&r, SLOT(action(int)));
    msg->showCancelOKMessage(QStringLiteral("x"));
    key(KvQKey::RED);
    EXPECT_EQ(r.actions, (std::vector<int>{2, 1, 2}));
    msg->actionListener(&r, SLOT(action(int)));
    msg->showOKMessage(QStringLiteral("after Cancel"));
    key(KvQKey::OK);  // OK of the one-button form always answers okId
    EXPECT_EQ(r.actions.back(), 1);
}

TEST_F(ModalTest, TimeoutAnswersOnceAndKeyBeforeTimeoutStopsIt) {
    Receiver r;
    msg->actionListener(&r, SLOT(action(int)));
    msg->showCancelOKMessage(QStringLiteral("Record?"), 1, QStringLiteral("Yes"), 10, 2, QStringLiteral("No"), 50, 1);
    waitForAnswer(r, 1);
    EXPECT_EQ(r.actions, std::vector<int>{1});
    Receiver r2;
    msg->actionListener(&r2, SLOT(action(int)));
    msg->showOKMessage(QStringLiteral("m"), 1, QString(), 10, 50, 7);
    key(KvQKey::EXIT);
    for (int i = 0; i < 40; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(r2.actions, std::vector<int>{10});
}

TEST_F(ModalTest, CollisionAnswersTheOpenMessagesReceiverOnly) {
    Receiver first, second;
    msg->actionListener(&first, SLOT(action(int)));
    msg->showOKMessage(QStringLiteral("first"), 1, QString(), 10, 0, 5);
    paint();  // latched
    msg->actionListener(&second, SLOT(action(int)));
    msg->showOKMessage(QStringLiteral("second"), 3);
    EXPECT_EQ(first.actions, std::vector<int>{5});  // closed by the collision with its timeout action
    EXPECT_TRUE(second.actions.empty());             // not the stale answer
    key(KvQKey::OK);
    EXPECT_EQ(second.actions, std::vector<int>{3});
    EXPECT_EQ(first.actions.size(), 1u);
    // A collision with no message open answers nobody.
    Receiver third;
    num->actionListener(&third, SLOT(input(QString, int)));
    paint();
    num->showNumericPanel(QStringLiteral("PIN"), QStringLiteral("/opt/zad/bin/key.svg"), QStringLiteral("9999"), QString());
    paint();
    app->setSystemRender(true);
    EXPECT_EQ(second.actions.size(), 1u);
}

TEST_F(ModalTest, PinDigitsHiddenOnScreenAndInLog) {
    KvQShapeCanvas::setKeyLogOn(true);  // as stbapp's "-debug" asks for it
    struct Off {
        ~Off() { KvQShapeCanvas::setKeyLogOn(false); }
    } off;
    Receiver r;
    num->actionListener(&r, SLOT(input(QString, int)));
    num->showNumericPanel(QStringLiteral("PIN"), QStringLiteral("/opt/zad/bin/key.svg"), QStringLiteral("9999"),
                          QStringLiteral("none"), QStringLiteral(".*"), true, 1, 10, 10000);
    log->clear();
    const char* shown[] = {"*", "**", "***"};
    for (int i = 0; i < 3; ++i) {
        key('1' + i);
        EXPECT_EQ(*num->getDataByName(KvQNumericPanel::INPUT_TEXT), shown[i]);
    }
    key('4');
    EXPECT_EQ(r.texts, std::vector<QString>{"1234"});
    EXPECT_EQ(r.actions, std::vector<int>{1});
    for (const QString& line : log->lines()) {
        if (!line.startsWith("KEY")) continue;
        EXPECT_FALSE(line.contains(QRegExp("CODE= 5[0-2]$"))) << line.toStdString();
    }
    EXPECT_TRUE(log->contains("KEYR CODE= *"));  // the release of the closing digit too
    log->clear();
    key('5');  // the panel is closed: digits are logged again
    EXPECT_TRUE(log->contains("KEYP CODE= 53"));
}

TEST_F(ModalTest, NumericMaskSeparatorsAndKeys) {
    Receiver r;
    num->actionListener(&r, SLOT(input(QString, int)));
    num->showNumericPanel(QStringLiteral("Time"), QStringLiteral("/opt/zad/bin/clock.svg"), QStringLiteral("29:59"),
                          QStringLiteral("00:00"), QStringLiteral(".*"), false);
    key('3');
    EXPECT_EQ(num->enteredText(), "");
    key('2');
    key('3');
    EXPECT_EQ(num->enteredText(), "23:");
    key('6');
    EXPECT_EQ(num->enteredText(), "23:");
    key('5');
    key(KvQKey::OK);  // incomplete: red, stays open
    EXPECT_TRUE(num->isOpen());
    key('9');
    EXPECT_EQ(r.texts, std::vector<QString>{"23:59"});
    EXPECT_EQ(r.actions, std::vector<int>{1});

    num->actionListener(&r, SLOT(input(QString, int)));
    num->showNumericPanel(QStringLiteral("PIN"), QStringLiteral("/opt/zad/bin/key.svg"), QStringLiteral("9999"),
                          QStringLiteral("dflt"));
    key('1');
    key(KvQKey::CURSOR_LEFT);
    EXPECT_TRUE(num->isOpen());
    key(KvQKey::CURSOR_LEFT);  // empty: exit with the default text
    EXPECT_EQ(r.texts.back(), "dflt");
    EXPECT_EQ(r.actions.back(), 10);
    EXPECT_EQ(r.actions.size(), 2u);
}

TEST_F(ModalTest, NumericTimeoutAndIconReuse) {
    Receiver r;
    num->actionListener(&r, SLOT(input(QString, int)));
    num->showNumericPanel(QStringLiteral("PIN"), QStringLiteral("/opt/zad/bin/key.svg"), QStringLiteral("9999"),
                          QStringLiteral("d"), QStringLiteral(".*"), true, 1, 10, 50);
    auto* icon = num->keyIcon();
    waitForAnswer(r, 1);
    EXPECT_EQ(r.actions, std::vector<int>{10});
    EXPECT_EQ(r.texts, std::vector<QString>{"d"});
    num->showNumericPanel(QStringLiteral("PIN"), QStringLiteral("/opt/zad/bin/key.svg"), QStringLiteral("9999"), "d");
    EXPECT_EQ(num->keyIcon(), icon);
    num->showNumericPanel(QStringLiteral("PIN"), QStringLiteral("/opt/zad/bin/lock.svg"), QStringLiteral("9999"), "d");
    EXPECT_EQ(num->keyIcon()->getFileName(), "/opt/zad/bin/lock.svg");
    key(KvQKey::EXIT);
    EXPECT_EQ(r.actions.size(), 1u);  // that showing had no receiver
}

TEST_F(ModalTest, InputSoftKeysTypeBlankAndDelete) {
    Receiver r;
    openInput(r);
    EXPECT_EQ(in->keyboard()->getSelectedCellContent(), "a");
    key(KvQKey::OK);
    EXPECT_EQ(in->enteredText(), "a");
    in->keyboard()->setSelectedRowColumn(4, 5);  // "_"
    key(KvQKey::OK);
    EXPECT_EQ(in->enteredText(), "a ");
    in->keyboard()->setSelectedRowColumn(4, 6);  // the delete key
    key(KvQKey::OK);
    key(KvQKey::OK);
    key(KvQKey::OK);
    EXPECT_EQ(in->enteredText(), "");
    EXPECT_EQ(*in->getDataByName(KvQInputPanel::INPUT_TEXT), "");
    EXPECT_TRUE(r.actions.empty());
}

TEST_F(ModalTest, InputColumnKeysLikeAPhoneKeypad) {
    Receiver r;
    openInput(r);
    key('2');  // column 1, first key row; nothing typed, the release does not step
    EXPECT_EQ(in->keyboard()->getSelectedRow(), 1);
    EXPECT_EQ(in->keyboard()->getSelectedColumn(), 1);
    EXPECT_EQ(in->enteredText(), "");
    key('2');  // the same column again: one row down
    EXPECT_EQ(in->keyboard()->getSelectedRow(), 2);
    paint();
    press('2');
    advanceMs(1200);
    press('2');  // held: types the key under the cursor once
    advanceMs(1200);
    press('2');
    release('2');
    EXPECT_EQ(in->enteredText(), "p");
    EXPECT_EQ(in->keyboard()->getSelectedRow(), 2);  // the release after a hold does not step
    key(KvQKey::BLUE);  // colour keys are columns 10 to 13
    EXPECT_EQ(in->keyboard()->getSelectedColumn(), 13);
}

TEST_F(ModalTest, InputValidatesOnTheTextField) {
    Receiver r;
    openInput(r, QStringLiteral("[a-z]+"));
    for (int i = 0; i < 2; ++i) {
        key(KvQKey::OK);
        key(KvQKey::CURSOR_RIGHT);
    }
    key(KvQKey::OK);
    EXPECT_EQ(in->enteredText(), "abc");
    key(KvQKey::CURSOR_UP);  // from the first key row: the text field
    EXPECT_TRUE(in->textLabel()->isSelected());
    key('1');  // digits type on the text field
    key(KvQKey::RED);  // colour keys do not
    EXPECT_EQ(in->enteredText(), "abc1");
    key(KvQKey::OK);  // refused: stays open, back on the keyboard
    EXPECT_TRUE(in->isOpen());
    EXPECT_TRUE(in->keyboard()->isSelected());
    EXPECT_TRUE(r.actions.empty());
    in->keyboard()->setSelectedRowColumn(4, 6);
    key(KvQKey::OK);  // delete the digit
    in->keyboard()->setSelectedRowColumn(1, 0);
    key(KvQKey::CURSOR_UP);
    key(KvQKey::OK);
    EXPECT_EQ(r.texts, std::vector<QString>{"abc"});
    EXPECT_EQ(r.actions, std::vector<int>{1});
}

TEST_F(ModalTest, InputExitLeftAndTimeout) {
    Receiver r;
    openInput(r);
    key(KvQKey::OK);
    key(KvQKey::EXIT);
    EXPECT_EQ(r.texts, std::vector<QString>{"default"});
    EXPECT_EQ(r.actions, std::vector<int>{10});
    openInput(r);
    key(KvQKey::CURSOR_LEFT);  // column 0, empty text: leaves
    EXPECT_EQ(r.actions, (std::vector<int>{10, 10}));
    openInput(r);
    key(KvQKey::OK);
    key(KvQKey::CURSOR_LEFT);  // with a text it stays
    EXPECT_TRUE(in->isOpen());
    key(KvQKey::EXIT);
    openInput(r, QStringLiteral(".*"), 50);
    waitForAnswer(r, 4);
    EXPECT_EQ(r.actions.back(), 7);
    EXPECT_EQ(r.texts.back(), "default");
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(r.actions.size(), 4u);
}

TEST_F(ModalTest, MessageOverInputPanelGivesItBack) {
    Receiver r;
    openInput(r);
    key(KvQKey::OK);
    paint();
    msg->showOKMessage(QStringLiteral("Rai 1"));
    EXPECT_FALSE(in->isEnabled());
    key(KvQKey::OK);  // closes the message, no new receiver: the input panel is back
    EXPECT_TRUE(in->isEnabled());
    EXPECT_TRUE(in->keyboard()->isSelected());
    EXPECT_EQ(in->enteredText(), "a");
    paint();
    EXPECT_TRUE(canvas->isSystemRenderLatched());  // system render stays on for the input panel
    key(KvQKey::OK);
    EXPECT_EQ(in->enteredText(), "aa");
    EXPECT_TRUE(r.actions.empty());
}

TEST_F(ModalTest, FrameDeletionDeletesEachPanelOnce) {
    // Not done while the application runs; the tree owns the panels, so each goes once
    // (the sanitizer build checks it), and a new frame can be made afterwards.
    Receiver r;
    msg->actionListener(&r, SLOT(action(int)));
    msg->showOKMessage(QStringLiteral("bye"));
    delete app;
    EXPECT_EQ(KvQShapeCanvas::applicationLayer, nullptr);
    paint();  // system render falls back to the screen tree
    KvQApplication* again = KvQApplication::getKvQAppInstance();
    EXPECT_NE(again->getInterface(), nullptr);
    EXPECT_EQ(KvQShapeCanvas::applicationLayer, again);
}

TEST_F(ModalTest, SystemRenderPaintsTheVeilAndThePanelOnly) {
    struct White : KvQShapeComponent {
        int draws = 0;
        void draw(QPainter& p) override {
            ++draws;
            p.fillRect(boundingRect, Qt::white);
        }
    };
    auto* screen = new White();
    canvas->addItem(screen);
    screen->setDirty();
    paint();
    ASSERT_EQ(screen->draws, 1);
    EXPECT_EQ(grab().pixel(5, 5), 0xFFFFFFFFu);
    msg->showOKMessage(QStringLiteral("Rai 1"));
    paint();
    const QRgb veil = grab().pixel(5, 5);  // white under black at alpha 100
    EXPECT_NEAR(qRed(veil), 155, 2);
    EXPECT_NEAR(qBlue(veil), 155, 2);
    screen->setDirty();
    paint();
    EXPECT_EQ(screen->draws, 1);  // the screen tree is not drawn while latched
    key(KvQKey::OK);
    paint();
    EXPECT_EQ(screen->draws, 2);  // back to the screen tree
}

TEST_F(ModalTest, ReceiverThatShowsAgainFromItsSlotGetsThatAnswerOnce) {
    Receiver r;
    r.again = true;
    r.again_panel = msg;
    msg->actionListener(&r, SLOT(action(int)));
    msg->showOKMessage(QStringLiteral("first"), 3);
    key(KvQKey::OK);
    EXPECT_EQ(r.actions, std::vector<int>{3});
    EXPECT_TRUE(msg->isOpen());
    key(KvQKey::OK);
    EXPECT_EQ(r.actions, (std::vector<int>{3, 4}));
    Receiver other;
    other.again = false;
    msg->actionListener(&other, SLOT(action(int)));
    msg->showOKMessage(QStringLiteral("third"), 5);
    key(KvQKey::OK);
    EXPECT_EQ(r.actions.size(), 2u);  // disconnected after its answer
    EXPECT_EQ(other.actions, std::vector<int>{5});
}

#include "modal_test.moc"
