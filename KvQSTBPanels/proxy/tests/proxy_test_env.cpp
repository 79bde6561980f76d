#include "proxy_test_env.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "ormelQtEvent.h"

namespace stb::test {

namespace {
constexpr int kJobStopped = 2002;         // the core's notice of a job that ended normally
constexpr int kRecordErrorNotice = 2005;  // ... of a recording that failed to write
}  // namespace

// The kind is what follows the ten characters of "videoPanel" up to the first 0x0C.
// "videoPanelRecord" gives "videoPanel:Record", and "videoPanelTimeshiftPause" gives
// "videoPanel:Timeshift:Pause".
QString StandInPlayBar::nameFor(const QString& request) {
    QString kind = request.section(QChar(0x0C), 0, 0).mid(10);
    return QStringLiteral("videoPanel:") +
           kind.replace(QLatin1String("TimeshiftPause"), QLatin1String("Timeshift:Pause"));
}

StandInPlayBar::StandInPlayBar(const QString& request, KvQSTBProxy* proxy, const Options& o)
    : proxy_(proxy), replies_(*this), endsItself_(o.endsItself) {
    name = nameFor(request);
    // Fields are taken by position; field 3, the start, is not read. value() yields an empty
    // string for a missing field, so a short request leaves channel and duration at 0.
    const QStringList f = request.split(QChar(0x0C));
    show = f.value(1);
    channel = f.value(2).toInt();
    duration = f.value(4).toInt();
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    // Zero counts as a given job ID too; only a negative one lets the bar start a job, chosen by
    // the kind in its name.
    if (o.jobId >= 0) {
        job_ = o.jobId;
    } else if (name.contains(QLatin1String("Record"))) {
        // A show called News is written to "News.ts", one without a name to "rec.ts".
        file = (show.isEmpty() ? QStringLiteral("rec") : show) + QStringLiteral(".ts");
        job_ = front->tunerStartRecord(&replies_, channel, o.disk.c_str(), file.toUtf8().constData());
    } else if (name.contains(QLatin1String("Timeshift"))) {
        file = QStringLiteral("TSH-1.ts");
        job_ = front->tunerStartTimeShift(&replies_, channel, o.disk.c_str(), file.toUtf8().constData());
    } else {
        file = QStringLiteral("a.ts");
        job_ = front->tunerStartVideo(&replies_, KvQSTBOutputInterface::MediaType(0), o.disk.c_str(),
                                      file.toUtf8().constData());
    }
    // The ID is in the provider before the provider is attached, so whoever reads it through the
    // bar finds the job at once.
    data.setDataByName("video_job_id", QString::number(job_));
    setDataProvider(&data);
    handlesStbExceptions = true;
    if (endsItself_) {
        // The timer only stops the job. Closing the bar is left to handleStbException, when the
        // core's notice arrives. The timer is a member, so the captured pointer cannot outlive the
        // bar.
        QObject::connect(&end_, &KvQBoxTimer::timeout,
                         [this] { KvSTBControlFactory::getSTBControl()->tunerStopVideoJob(proxy_, job_); });
        end_.setSingleShot(true);
        // Seconds are widened to 64 bits before the multiplication, so a long duration cannot
        // overflow an int; 1800 s become 1800000 ms.
        end_.start(std::int64_t(duration) * 1000);
    }
}

bool StandInPlayBar::answered(int command) const {
    return errorOf(command) >= 0;
}

// Gives the first answer to the command, later ones are ignored. Since -1 means no answer yet,
// answered() tests for a code of 0 or more.
int StandInPlayBar::errorOf(int command) const {
    for (const auto& r : replies)
        if (r.first == command) return r.second;
    return -1;
}

// Reacts to the end or write error of its own job and ignores notices for other jobs. The record
// is only read here, not released, because the event is still on its way to other panels.
void StandInPlayBar::handleStbException(QEvent* e) {
    if (!endsItself_) return;
    const COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r || r->getJobID() != job_) return;
    if (r->getImmediate() != kRecordErrorNotice && r->getImmediate() != kJobStopped) return;
    // Stopped so that the timer does not stop a job that has already ended.
    end_.stop();
    // Closed after the notice has gone round the panels.
    KvQSTBProxy* p = proxy_;
    // Queued, because closing at once could delete this bar inside its own handler. The call
    // captures the proxy and not the bar, and with the proxy as context Qt drops it if the proxy
    // is deleted first.
    QMetaObject::invokeMethod(
        p, [p] { p->stopVideoJob(false); }, Qt::QueuedConnection);
}

// The reply type is a number known at run time, so it is compared as an int; other events go on to
// QObject. The command and error code are copied before the record is released, as it must not be
// touched afterwards.
bool StandInPlayBar::Replies::event(QEvent* e) {
    if (!KvQSTBSettingsAccess::settings || int(e->type()) != KvQSTBSettingsAccess::settings->replyEventType())
        return QObject::event(e);
    COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r) return true;
    bar.replies.emplace_back(r->getCommand(), r->getErrorCode());
    KvSTBControlFactory::getSTBControl()->releaseDataObj(r);
    return true;
}

KvQSTBNamedComponent* StandInPlayBarMaker::getPanel(const QString& request) {
    requests.push_back(request);
    // A refused request is still on record, and `last` becomes null while the other last values
    // keep those of the previous bar.
    if (refuse || !request.startsWith(QLatin1String("videoPanel"))) return last = nullptr;
    last = new StandInPlayBar(request, proxy, options);
    lastJob = last->job();
    lastFile = last->file;
    lastChannel = last->channel;
    lastDuration = last->duration;
    return last;
}

// No proxy is made here, so a test can change the settings its constructor reads before calling
// makeProxy.
void ProxyTest::SetUp() {
    ControlTest::SetUp();
    makeCanvas();
    settings.canvasPtr = canvas;
    settings.info = &provider;
    settings.sub = &subDecoder;
    settings.ttx = &ttxDecoder;
}

void ProxyTest::TearDown() {
    // These pointers are static and may refer to objects of the finished test, so they are cleared
    // before the deletions below can use them.
    KvQSTBProxy::hooks = nullptr;
    KvQSTBProxy::panelMaker = nullptr;
    KvQSTBProxy::selectMaker = nullptr;
    delete canvas;  // the tree, the proxy and its panels with it
    canvas = nullptr;
    wiring.reset();
    ControlTest::TearDown();
}

// Has to run before the proxy is constructed, since that creates the front and with it the link.
// Until then `link` is not set for this proxy, so sent() cannot be used.
void ProxyTest::useLink(bool realCore) {
    if (realCore)
        KvSTBControlFactory::interfaceMaker = coreBridge;
    else
        KvSTBControlFactory::interfaceMaker = [this] {
            link = new FakeLink();
            return link;
        };
}

void ProxyTest::makeProxy(bool realCore) {
    useLink(realCore);
    proxy = new KvQSTBProxy(0);
    front = KvSTBControlFactory::getSTBControl();
    attachPanels(canvas);
}

void ProxyTest::makeWiredProxy(bool realCore, KvQSTBPanelMaker* panels, KvQSTBSelectMaker* lists) {
    useLink(realCore);
    system.class_db_init();
    system.canvas = canvas;
    system.mainWindow = nullptr;  // no window to close: the test's canvas stays
    system.infoProvider = &provider;
    appRoot = new KvQGUIProxy();
    canvas->addItem(appRoot);
    system.guiRoot = appRoot;
    // Connected before the wiring, so that an exit requested during it is kept as well.
    QObject::connect(&system, &KvQSTBSystem::exitRequested, [this](int code) { exits.push_back(code); });
    KvQSTBWiring::Parts parts;
    parts.system = &system;
    parts.tuner = tuner.get();
    parts.panelMaker = panels;
    parts.selectMaker = lists;
    wiring = KvQSTBWiring::wire(parts);
    // A failed assertion leaves only this function: `proxy` is not set, and the test goes on
    // unless it checks.
    ASSERT_NE(wiring, nullptr);
    proxy = wiring->proxy();
    front = KvSTBControlFactory::getSTBControl();
    attachPanels(appRoot);
}

// The order matters: the fields are filled and the first group of panels is in the tree before
// contextInit runs. The list, sound, notice and mute panels are only in the fields by then, and
// join the tree after it.
void ProxyTest::attachPanels(KvQShapeComponent* parent) {
    // The wiring made the real layers: the stand-ins only where it did not.
    const bool realLayers = proxy->subtitleLayer && proxy->teletextLayer;
    subtitles = realLayers ? nullptr : new StandInPanel("subtitles");
    teletext = realLayers ? nullptr : new StandInPanel("teletext");
    menuProvider = std::make_unique<KvQSTBMenuPanelDP>();
    menu = new KvQSTBMenuPanel();
    menu->setDataProvider(menuProvider.get());  // before the view is attached
    system.menuProvider = menuProvider.get();
    signal = new StandInSignalPage();
    info = new StandInInfoBar();
    extInfo = new StandInExtInfo();
    grid = new StandInGuide();
    chNo = new StandInPanel("chNo");
    list = new StandInGuide();
    sound = new StandInPanel("sound");
    notify = new StandInPanel("notify");
    mute = new StandInPanel("mute");
    if (!realLayers) {
        proxy->subtitleLayer = subtitles;
        proxy->teletextLayer = teletext;
    }
    proxy->menuPanel = menu;
    proxy->signalInfoPage = signal;
    proxy->infoPanel = info;
    proxy->extInfoPanel = extInfo;
    proxy->matrixPanel = grid;
    proxy->chNoPanel = chNo;
    proxy->listPanel = list;
    proxy->soundPanel = sound;
    proxy->notifyPanel = notify;
    proxy->mutePanel = mute;
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{subtitles, teletext, menu, signal, info, extInfo, grid, chNo}) {
        if (!c) continue;
        c->visible = false;  // hidden from the start, nothing left to clear
        proxy->addItem(c);
    }
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{list, sound, notify, mute}) c->visible = false;
    proxy->setDataProvider(&provider);
    parent->addItem(proxy);
    proxy->contextInit();
    // Panels attached on first use are attached now, so the tree owns every stand-in.
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{list, sound, notify, mute}) proxy->addItem(c);
}

// The command is found by its ID, as others may have been posted after it. Sending the posted
// events here delivers the reply before the call returns, so the test can check its effects
// directly.
void ProxyTest::answerLast(KvQSTBCommandInterface::Command code, int errorCode, int immediate) {
    const auto s = sent(code);
    ASSERT_FALSE(s.empty());
    link->answer(link->indexOf(s.back().id), errorCode, immediate);
    QCoreApplication::sendPostedEvents();
}

void ProxyTest::answerStatus(int errorCode, int word, float snr, float ber) {
    const auto s = sent(KvQSTBCommandInterface::GetVideoStatus);
    ASSERT_FALSE(s.empty());
    // The signal values must be in the record before the answer, because answerLast delivers it to
    // the proxy immediately.
    s.back().record->setSNR(snr);
    s.back().record->setBER(ber);
    answerLast(KvQSTBCommandInterface::GetVideoStatus, errorCode, word);
}

QString ProxyTest::notice() {
    // The provider can still hold the last text when the banner is hidden, so visibility decides.
    if (!notify->visible) return QString();
    return *provider.getDataByName(KvQSTBInfoProvider::NOTIFY_TEXT);
}

}  // namespace stb::test
