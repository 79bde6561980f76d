// stbapp: the receiver application. Reads the command line, deals with the boot-loop
// counter, makes the Qt application on the box's DirectFB plugin, the GUI's singletons,
// the settings object and the panel proxy (whose control front starts the core), puts the
// panels under it, runs the event loop and takes everything down again in an order in
// which nothing the core still reaches has gone.
//
// Everything here runs on the process's first thread, the GUI thread.
#include <QApplication>
#include <QDesktopWidget>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "KvQApplication.h"
#include "KvQDataProvider.h"
#include "KvQGUIPerformanceTest.h"
#include "KvQGUIProxy.h"
#include "KvQGUIRelativeSize.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBProductMakers.h"
#include "KvQSTBProductPanels.h"
#include "KvQSTBProxy.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBStartCheck.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvQSTBWiring.h"
#include "KvQShapeCanvas.h"
#include "KvSTBControlFactory.h"
#include "clock/box_zone.h"
#include "crash_handler.h"
#include "ffmpegBoxLog.h"
#include "interQtStb.h"
#include "ormelStbRealParts.h"
#include "qpa/qpa_directfb.h"
#include "sound/alsa_setup.h"
#include "system/system_command.h"

namespace {

// Exit status when the core engine does not start.
constexpr int kCoreDidNotStartExit = 1;

bool appRunning = false;
QApplication* application = nullptr;
KvQShapeCanvas* mainWidget = nullptr;
KvQSTBSystem* sys = nullptr;

// The termination signals reach the event loop through this pipe: a handler may only
// write a byte, the loop does the rest on the GUI thread.
int signalPipe[2] = {-1, -1};

void sigCatcher(int signalNumber) {
    if (signalNumber != SIGINT && signalNumber != SIGTERM) return;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (signalPipe[1] >= 0) (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void onSignalByte() {
    unsigned char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (application && appRunning) QCoreApplication::exit(-1);
    std::puts("valid termination signal\n");
    std::fflush(stdout);
}

bool installSignalCatcher() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = sigCatcher;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// The decimal value after the first occurrence of the option; a text that is no number
// reads as 0. present: whether the option is there at all; hasValue: whether an argument
// follows it.
int optionValue(const QStringList& args, const QString& option, int at, bool* present = nullptr,
                bool* hasValue = nullptr) {
    const int i = args.indexOf(option);
    if (present) *present = i >= 0;
    const bool there = i >= 0 && i + at < args.size();
    if (hasValue) *hasValue = there;
    return there ? args.at(i + at).toInt() : 0;
}

void usage() {
    std::fputs(
        "Usage: stbapp [-test] [-debug LEVEL] [-stresstest COUNT] [-fastaspect] [-ontheflyaspect]\n"
        "              [-restartcount N [M]]\n"
        "The receiver application: live TV, guides, menus, recordings and USB media on the\n"
        "box's screen, the core engine started on its real parts. Off the box it runs in the\n"
        "box root named by STB_ROOT (scripts/run lays one).\n"
        "  -test              the drawing benchmark screen; the GUI database thread is not run\n"
        "  -debug LEVEL       the core's log level (0 when missing), and the trace of every key\n"
        "  -stresstest COUNT  the control layer's stress test (100 when missing or below 1)\n"
        "  -fastaspect        fast aspect-ratio changes\n"
        "  -ontheflyaspect    aspect-ratio changes on the fly\n"
        "  -restartcount N M  boot-loop handling: N of 2 or more with M below 25 reboots; N of\n"
        "                     1 or more with M not 100 shows the restart picture N\n"
        "  --help             this text\n"
        "Exit status: 255 ended by SIGINT or SIGTERM, 2 a reboot requested by the box, 3 the\n"
        "configuration database is unusable, 1 the core engine did not start; otherwise the\n"
        "code the box ended with (0 normally).\n",
        stdout);
}

// glibc's allocator by default gives each thread that allocates an arena of its own (up to
// eight per core) and, after every large free, raises the size from which blocks are mapped
// on their own and the free space a heap keeps before it gives any back; over an hour of
// zaps, guides and decoded pictures the freed buffers of twenty threads then stay resident.
// Two arenas, blocks of 256 kB and more mapped on their own (returned when freed), and no
// more than 1 MB kept free at a heap's top.
void limitHeapGrowth() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

// Free pages inside the heaps (between blocks still in use) go back to the system only
// when asked; the GUI thread asks now and then (a walk over the two arenas' free blocks).
constexpr int kHeapTrimIntervalMs = 20000;

void trimHeaps() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            usage();
            return 0;
        }

    limitHeapGrowth();
    // The box's local time is that of the zone the air's TOT installed, before any thread
    // reads the clock.
    stb::clock::followBoxZone();
    appRunning = true;
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    const bool testMode = args.contains(QStringLiteral("-test"));
    const int debugLevel = optionValue(args, QStringLiteral("-debug"), 1);
    // The trace of every key is debug output, for "-debug" only.
    KvQShapeCanvas::setKeyLogOn(args.contains(QStringLiteral("-debug")));
    bool stressTest = false;
    int stressCount = optionValue(args, QStringLiteral("-stresstest"), 1, &stressTest);
    if (stressTest && stressCount < 1) stressCount = 100;
    const bool fastAspect = args.contains(QStringLiteral("-fastaspect"));
    const bool onTheFlyAspect = args.contains(QStringLiteral("-ontheflyaspect"));
    bool hasM = false;
    const int restartCount = optionValue(args, QStringLiteral("-restartcount"), 1);
    int restartLimit = optionValue(args, QStringLiteral("-restartcount"), 2, nullptr, &hasM);
    if (!hasM) restartLimit = 1000;

    // Boot loop: too many restarts in a row reboot the box; any restart shows its picture.
    if (restartCount >= 2 && restartLimit < 25) stb::system::run({"reboot"});
    if (restartCount >= 1 && restartLimit != 100) CInterQtStb::showFirstImage(restartCount, nullptr);

    std::printf("App starting...");
    std::fflush(stdout);

    // The box's sound and the core's real parts, before anything starts the core.
    if (!stb::sound::setUpAlsa())
        std::fprintf(stderr, "stbapp: the box's sound could not be set up (etc/asound.conf under the box root)\n");
    routeFfmpegMessagesToTheBoxLog();
    installOrmelStbParts(ormelStbRealParts());

    for (Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                                Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
        QApplication::setEffectEnabled(effect, false);
    QApplication::setDesktopSettingsAware(false);
    stb::qpa::selectPlatform();
    QThread::currentThread()->setPriority(QThread::HighestPriority);

    auto app = std::make_unique<QApplication>(argc, argv);
    application = app.get();
    QThread::currentThread()->setPriority(QThread::HighestPriority);
    mainWidget = new KvQShapeCanvas();

    if (!installSignalCatcher()) {
        std::fprintf(stderr, "stbapp: cannot install the termination signals' handler: %s\n", std::strerror(errno));
        return 1;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [] { onSignalByte(); });
    setup_crash_handlers();

    KvQSTBDatabase* database = KvQSTBDatabase::getInstance();
    auto endDatabase = [&database] {
        if (!database) return;
        // The task scheduler's writer reads and writes the table on a thread of its own
        // (its first job loads the task list): it is done before the database goes.
        if (KvQSTBScheduler::singelton) KvQSTBScheduler::singelton->waitForWrites();
        database->closeDBSystem();
        database->wait(5000);
        if (database->isRunning()) database->terminate();
        delete database;
        KvQSTBDatabase::db = nullptr;
        database = nullptr;
    };
    if (const int refused = checkConfigurationAtStart(*database); refused != 0) {
        delete mainWidget;
        endDatabase();
        return refused;
    }
    if (!testMode) database->start(QThread::LowPriority);
    mainWidget->activateWindow();

    sys = new KvQSTBSystem(application, mainWidget);
    sys->debugLevel = debugLevel;
    sys->application = application;
    sys->stressTest = stressTest;
    sys->stressTestCount = stressCount;
    // What the control layer's stress test will run, for whoever reads the start-up lines.
    if (stressTest) std::printf("Stress test on, count %i \n", stressCount);
    sys->fastAspect = fastAspect;
    sys->onTheFlyAspect = onTheFlyAspect;
    sys->guiThread = application->thread();
    sys->canvas = mainWidget;
    sys->mainWindow = mainWidget;
    sys->replyEventType = 1000;
    sys->subManager = nullptr;
    sys->zvbiManager = nullptr;
    sys->class_db_init();

    auto tuner = std::make_unique<KvQSTBTunerState>();
    // The state reads the stored channel through the settings access, which only the
    // wiring below installs: made current here, the core starts on the viewer's channel
    // and not on the first.
    tuner->setUserChannelNo(sys->curUserChannelNo);

    const QSize desktop = QApplication::primaryScreen() ? QApplication::primaryScreen()->size() : QSize(1280, 720);
    const int w = desktop.width(), h = desktop.height();
    std::printf("Screen aspectratio= %f \n", h ? double(w) / double(h) : 0.0);
    std::printf("FrameBuffer w=%i,h=%i \n", w, h);
    std::puts("Detected linux \r");
    sys->setDataByName(KvQSTBSystem::AllowScreenRatio, "1");

    const bool hd = h >= 720 && w >= 1280;
    const int screenMode = hd ? 1 : 2;
    sys->screenKind = screenMode;
    mainWidget->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (sys->curScreenRatio != screenMode) {
        const int property = database->getPropertyID(QString::fromStdString(KvQSTBSystem::ScreenRatio));
        database->setPropertyValue(property, screenMode, QString::number(screenMode));
    }
    sys->setDataByName(KvQSTBSystem::ScreenRatio, QString::number(screenMode));
    const int guiWidth = hd ? 1280 : 720, guiHeight = hd ? 720 : 576;
    mainWidget->setSeparateSize(guiWidth, guiHeight);
    std::printf("GUI width=%i and height=%i \n", guiWidth, guiHeight);
    std::fflush(stdout);

    KvQApplication::interfaceSize = sys->curInterfaceSize;

    // The wiring makes the proxy, whose control front starts the core.
    KvQSTBWiring::Parts parts;
    parts.system = sys;
    parts.tuner = tuner.get();
    parts.restartCount = restartCount;
    KvQSTBProductMakers::into(parts);
    std::unique_ptr<KvQSTBWiring> wiring = KvQSTBWiring::wire(parts);
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    KvQSTBProxy* proxy = wiring ? wiring->proxy() : nullptr;

    auto stopCore = [] {
        if (KvSTBControlFactory* f = KvSTBControlFactory::getSTBControl()) f->tunerStopSTB();
    };
    auto deleteFront = [] {
        delete KvSTBControlFactory::controlInstance;
        KvSTBControlFactory::controlInstance = nullptr;
    };

    if (!proxy || !front || !front->isSTBLinkOK()) {
        std::fprintf(stderr,
                     "stbapp: the core engine did not start (its start code is in the box log); nothing is shown\n");
        stopCore();
        delete proxy;  // not in the tree yet
        wiring.reset();
        delete mainWidget;
        mainWidget = nullptr;
        delete sys;
        sys = nullptr;
        deleteFront();
        endDatabase();
        tuner.reset();
        app.reset();
        application = nullptr;
        return kCoreDidNotStartExit;
    }

    if (!testMode) {
        while (!database->isRunning()) QThread::yieldCurrentThread();
        database->updateUserChannelNames();
        if (!database->isUserChannelSync()) database->resyncUserChannels();
    }

    // The main frame, sized by the interface size.
    const float f = 2.0f * float(3 - sys->curInterfaceSize) / 100.0f;
    auto* mainFrame = new KvQGUIProxy(new KvQGUIRelativeSize(f + 0.05f, f + 0.04f, 0.9f - 2 * f, 0.92f - 2 * f));
    mainFrame->name = QStringLiteral("TV application");
    sys->guiRoot = mainFrame;

    std::unique_ptr<KvQSTBProductPanels> panels = KvQSTBProductPanels::assemble(*proxy, *sys);

    KvQDataProvider frameProvider;
    mainFrame->setDataProvider(&frameProvider);
    mainWidget->addItem(mainFrame);
    mainFrame->addItem(proxy);

    if (sys->curInitialScan == 1) {
        tuner->tuned = false;
        proxy->setEnabled(false);
        proxy->setVisible(false);
        if (KvQShapeComponent* install = proxy->getInstallPanel()) {
            install->setVisible(true);
            install->setEnabled(true);
        }
    } else {
        proxy->setEnabled(true);
        proxy->setVisible(true);
    }
    mainFrame->setVisible(true);
    mainFrame->setDirty();

    if (testMode) {
        auto* bench = new KvQGUIPerformanceTest(new KvQGUIRelativeSize(0, 0, 1.0f, 1.0f));
        bench->setDataProvider(panels->infoProvider());
        mainWidget->addItem(bench);
    }
    mainWidget->show();
    mainWidget->repaint();

    if (sys->curInitialScan != 1 && sys->curPowerOnStatus != 1) {
        panels->infoProvider()->dataMiner();
        panels->infoBar()->panelShow();
        proxy->infoHideOnTimeout(8000);
    }
    mainWidget->repaint();
    sys->startingUp = false;

    QTimer heapTrim;
    QObject::connect(&heapTrim, &QTimer::timeout, [] { trimHeaps(); });
    heapTrim.start(kHeapTrimIntervalMs);

    const int result = app->exec();
    heapTrim.stop();

    // Shut-down: the core first, so that none of its replies, notices or callbacks meets
    // a panel, provider or setting that has gone.
    appRunning = false;
    sys->flushUserChannel();  // a zap's channel still held by the settings object
    database->closeDBSystem();
    database->wait(5000);
    std::puts("APP exec returned ---------------");
    stopCore();
    if (panels && proxy) panels->dropUnshownViews(*proxy);
    delete mainWidget;  // the tree: the main frame, the proxy and its panels
    mainWidget = nullptr;
    wiring.reset();
    panels.reset();
    delete sys;
    sys = nullptr;
    deleteFront();
    endDatabase();
    tuner.reset();
    if (KvQSTBSystem* flusher = KvQSTBSystem::runTime) flusher->flashSync();
    else ::sync();
    std::puts("APP DEALLOC DONE  ---------------");
    std::fflush(stdout);
    app.reset();
    application = nullptr;
    return result;
}
