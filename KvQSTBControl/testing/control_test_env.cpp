/*
 * Builds the control layer's fixture in dependency order and drives its time by hand. SetUp lays
 * the box root, copies the swept databases over it and fills the user list; a test then calls
 * makeFront for the front and its link. pump, advance and waitFor each deliver pending events and
 * fire due box timers, but of the three only advance moves the box clock.
 */
#include "air/network_truth.h"
#include "control_test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "KvQBoxTimer.h"
#include "KvSTBControlFactory.h"
#include "sweep_databases.h"

namespace stb::test {

void ControlTest::SetUp() {
    GuiTest::SetUp();
    std::string e = layBoxRoot(rootDir());
    ASSERT_TRUE(e.empty()) << e;
    e = copySweptDatabases(rootDir());
    ASSERT_TRUE(e.empty()) << e;
    KvQSTBSystem::runTime = &system;
    system.curPrefProviderName = QString::fromStdString(stb::air::syntheticNetwork().name);
    db = KvQSTBDatabase::getInstance();
    ASSERT_TRUE(db->copyChannelInfoToUserTable(false));
    tuner = std::make_unique<KvQSTBTunerState>();
}

void ControlTest::TearDown() {
    delete front;
    front = nullptr;
    // The lambda captures this fixture, so it must not outlive the test.
    KvSTBControlFactory::interfaceMaker = nullptr;
    // Events still posted are delivered while the tuner state and the database exist.
    QCoreApplication::sendPostedEvents();
    tuner.reset();
    delete db;
    db = nullptr;
    KvQSTBSystem::runTime = nullptr;
    GuiTest::TearDown();
}

KvSTBControlFactory* ControlTest::makeFront(QObject* parent) {
    KvSTBControlFactory::interfaceMaker = [this] {
        link = new FakeLink();
        return link;
    };
    front = new KvSTBControlFactory(0, parent);
    return front;
}

void ControlTest::pump() {
    // Several rounds, because a fired timer may post an event whose handler in turn makes another
    // timer due.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        KvQBoxTimer::fireDue();
    }
}

void ControlTest::advance(int ms) {
    pump();
    for (int left = ms; left > 0;) {
        // Short steps let a timer restarted by its own handler fire again within one call: 25 ms
        // goes as 10, 10 and 5.
        const int step = left < 10 ? left : 10;
        advanceMs(step);
        left -= step;
        pump();
    }
}

bool ControlTest::waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        KvQBoxTimer::fireDue();
        QThread::msleep(1);
    }
    return true;
}

int ControlTest::absOf(int userChannel) { return db->getAbsChannelNo("default", userChannel); }

}  // namespace stb::test
