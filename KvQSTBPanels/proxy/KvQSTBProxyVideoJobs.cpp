// The proxy's side of the one video job beside live television (time-shift, recording,
// playback, music): a timer recording's start, a request that meets the running job,
// and the close of the play bar once its job was stopped. GUI thread only; commands are
// posted without waiting for their replies.
#include <QChar>
#include <QWidget>

#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"
#include "clock/clock.h"

namespace {

using namespace KvQSTBLangItem;

constexpr int kKindRecord = 175;
constexpr int kKindTimeshift = 176;
constexpr int kKindPlayback = 177;
constexpr int kJobRunning = 180;
constexpr int kKindMusic = 244;
constexpr int kRefusalMs = 3000;
constexpr int kStoppedMs = 3000;
constexpr int kCollisionMs = 5000;

constexpr int kKeyRecord = KvQKey::RECORD;
constexpr int kKeyPvr = KvQKey::PVR;
constexpr int kKeyPlayPause = KvQKey::PLAYPAUSE;

KvQSTBDatabase& db() {
    return *KvQSTBDatabase::getInstance();
}
bool has(KvQSTBNamedComponent* panel, const char* word) {
    return panel->getName().contains(QLatin1String(word));
}

}  // namespace

int KvQSTBProxy::videoJobIdOf(KvQSTBNamedComponent* panel) {
    KvQDataProviderInterface* provider = panel ? panel->getDataProvider() : nullptr;
    QString* id = provider ? provider->getDataByName("video_job_id") : nullptr;
    bool ok = false;
    const int job = id ? id->toInt(&ok, 10) : 0;
    return ok ? job : 0;
}

int KvQSTBProxy::requestRecordStart(int absChannel, const QString& showName, unsigned int epoch_start, int duration) {
    // Whatever runs ends first, also when the recording is then refused. A recording
    // stopped here tells the viewer so: its play bar, which would have said it when the
    // core's stop notice came, is gone by then.
    QString stoppedText;
    if (videoPanel) {
        const bool wasRecording = has(videoPanel, "Record");
        KvSTBControlFactory::getSTBControl()->tunerStopVideoJob(this, videoJobIdOf(videoPanel));
        stopVideoJob(false);
        if (wasRecording) stoppedText = db().getLangItemById(kJobStopped);
    }
    auto refuse = [&](int item) {
        const QString reason = db().getLangItemById(item);
        handleNotifyMessage(stoppedText.isEmpty() ? reason : stoppedText + QLatin1Char('\n') + reason, kRefusalMs);
        return 0;
    };
    // The disk is judged as for the RECORD key, by the settings object's USB check.
    if (const int refusal = usbRefusal(false)) return refuse(refusal);
    const QChar sep(0x0C);
    const QString request = QStringLiteral("videoPanelRecord") + sep + showName + sep + QString::number(absChannel) +
                            sep + QString::number(epoch_start) + sep + QString::number(duration);
    requestChannelChange(absChannel);
    globalNotifyMessage(db().getLangItemById(kPleaseWait));
    KvQSTBNamedComponent* panel = panelMaker ? panelMaker->getPanel(request) : nullptr;
    if (!panel) {
        notifyHide();
        return 0;
    }
    videoPanel = panel;
    hidePanels(kOtherPanels);
    namedPanel = panel;
    addItem(panel);
    panel->setVisible(true);
    panel->setEnabled(true);
    notifyHide();
    if (!stoppedText.isEmpty()) handleNotifyMessage(stoppedText, kStoppedMs);
    const int job = videoJobIdOf(panel);
    repaint();
    return job;
}

void KvQSTBProxy::videoJobCollision(int key) {
    if (!videoPanel) return;
    bool notice = false;
    switch (key) {
    case -1: notice = true; break;
    case kKeyRecord: notice = !has(videoPanel, "Record"); break;
    case kKeyPvr: notice = !has(videoPanel, "Timeshift"); break;
    case kKeyPlayPause: notice = has(videoPanel, "Record"); break;
    default: break;
    }
    if (notice) {
        int kind = 0;
        if (has(videoPanel, "Record"))
            kind = kKindRecord;
        else if (has(videoPanel, "Timeshift"))
            kind = kKindTimeshift;
        else if (has(videoPanel, "Playback"))
            kind = kKindPlayback;
        else if (has(videoPanel, "Music"))
            kind = kKindMusic;
        if (kind)
            handleNotifyMessage(db().getLangItemById(kJobRunning) + QLatin1Char(' ') + db().getLangItemById(kind).toLower(),
                                kCollisionMs);
    }
    KvQSTBNamedComponent* bar = videoPanel;
    hidePanels(kOtherPanels);
    if (!videoPanel) return;  // closed meanwhile
    namedPanel = bar;
    bar->setVisible(true);
    bar->setEnabled(true);
}

void KvQSTBProxy::stopVideoJob(bool stopChannelRestore) {
    if (!videoPanel) return;
    if (namedPanel && has(namedPanel, "videoPanel")) namedPanel = nullptr;
    KvQSTBNamedComponent* bar = videoPanel;
    const int job = videoJobIdOf(bar);
    const bool playback = has(bar, "Playback") || has(bar, "Music");
    hook().handleNotifyJobStatus(job);
    bar->setVisible(false);
    bar->setEnabled(false);
    bar->setDelete();
    bar->handlesStbExceptions = false;
    videoPanel = nullptr;
    if (auto* icons = dynamic_cast<KvQSTBJobIcons*>(infoPanel)) icons->hideJobIcons();
    if (stopChannelRestore) return;
    if (playback) {
        streamStatusChannel = KvQSTBTunerState::tunerState ? KvQSTBTunerState::tunerState->absChannel : 0;
        handleChannelChange(KvQSTBInfoProvider::EVT_SHOW_RUNNING);
    }
    KvSTBControlFactory::getSTBControl()->tunerGetCurrentStreamStatus(this, streamStatusChannel);
    // Stamped as the watch's own requests are: else the watch takes it as asked long ago
    // and ends the application before the core could answer.
    if (streamStatusRequests == 0) streamStatusAskedAt = stb::clock::monotonicMs();
    ++streamStatusRequests;
}
