// Channel changes with their screen choreography (panels out of the way, the information
// bar in), the volume bar, subtitles and teletext for a channel, the refresh after the
// stream set changed, and the results of the channel-number entry and the selection
// lists.
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "clock/clock.h"

namespace {

using namespace KvQSTBLangItem;

// Changes channels and keeps the screen in step: other panels go away, the core is asked to tune,
// and the information bar appears. Tuning here goes through tunerChangeChannel, which takes its
// target from the shared tuner state, so that state must be set first. Channel-number entry and
// selection lists report back through handleDataEvent, which passes them to the channel change or
// to handleSelection. Subtitles and teletext follow the choice stored for the channel.
KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
KvSTBControlFactory& front() { return *KvSTBControlFactory::getSTBControl(); }
KvQSTBTunerState& tuner() { return *KvQSTBTunerState::tunerState; }
KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }

constexpr int kAudioOutputProperty = 27;

}  // namespace

int KvQSTBProxy::tunerChangeChannel() {
    // The time is taken before the request, so the settle period already covers the tuning itself.
    channelChangeTime = stb::clock::monotonicMs();
    const int result = front().tunerChangeMainScreenChannel(settings().proxyObject(), tuner().absChannel);
    // The front panel is written even if the core refused the change; the caller learns of that
    // from the negative result.
    chnoToFrontPanel();
    return result;
}

namespace {

// The panels that a channel change moves out of the way (the channel-number entry only
// when it is up: hiding it also enables a visible information bar).
void clearTheWay(KvQSTBProxy& p) {
    // Subtitles have no panel bit, so they are closed separately.
    p.subsHide();
    p.hidePanels(KvQSTBProxy::kSelect | KvQSTBProxy::kList | KvQSTBProxy::kGrid | KvQSTBProxy::kMenu |
                 (p.chNoPanel->isVisible() ? KvQSTBProxy::kChNo : 0u) | KvQSTBProxy::kNamed | KvQSTBProxy::kPlayBar);
}

}  // namespace

void KvQSTBProxy::showOrRefreshInfoBar() {
    if (infoPanel->isVisible()) {  // refreshed; its time is not restarted
        infoPanel->setUpdate();
        attach(notifyPanel);
        notifyPanel->setUpdate();
    } else {
        infoPanel->panelShow();
        infoHideOnTimeout(0);
    }
}

// The panels are cleared and the provider is told before tuning. On a negative result they stay
// cleared and this method does not bring up the information bar.
int KvQSTBProxy::handleChannelChange(int remoteEvent) {
    clearTheWay(*this);
    if (auto* provider = getDataProvider()) provider->handleRemoteEvent(remoteEvent);
    const int result = tunerChangeChannel();
    if (result < 0) return result;
    showOrRefreshInfoBar();
    repaint();
    return result;
}

int KvQSTBProxy::requestChannelChange(int channel) {
    // Converts the absolute number to the user's number and sets it first, because
    // tunerChangeChannel gets no channel argument and reads the tuner state.
    tuner().setUserChannelNo(db().getUserChannelNoByAbs(channel));
    return handleChannelChange(KvQSTBInfoProvider::EVT_SHOW_RUNNING);
}

// Does the screen half of a change without sending a tune request, but still restarts the settle
// period.
void KvQSTBProxy::handleChannelBackChange() {
    channelChangeTime = stb::clock::monotonicMs();
    clearTheWay(*this);
    showOrRefreshInfoBar();
    if (auto* provider = getDataProvider()) provider->handleRemoteEvent(KvQSTBInfoProvider::EVT_SHOW_RUNNING);
    repaint();
}

void KvQSTBProxy::handleVolumeChange() {
    notifyHide();
    attach(mutePanel);
    mutePanel->setVisible(false);
    mutePanel->setEnabled(false);
    mutePanel->setUpdate();
    muted = false;
    // Started before the early return below, so each volume step keeps a visible bar up for
    // another three seconds.
    volumeHideTimer.start(3000);
    attach(soundPanel);
    if (soundPanel->isVisible()) return;
    attach(notifyPanel);
    notifyPanel->setUpdate();
    notifyPanel->setVisible(false);
    soundPanel->setVisible(true);
    soundPanel->setUpdate();
    repaint();
}

void KvQSTBProxy::setVolumeLevel(int prec) {
    // Values outside 0 to 100 are clamped: 130 becomes 100 and -5 becomes 0. The settings, the
    // core and the information bar's provider all get the same level.
    const int level = prec < 0 ? 0 : prec > 100 ? 100 : prec;
    const QString text = QString::number(level);
    settings().setDataByName(KvQSTBSettingsAccess::VolumeLevel, text);
    front().tunerChangeVolumeUp(settings().proxyObject(), level);
    if (auto* provider = getDataProvider()) provider->setDataByName(KvQSTBInfoProvider::VOLUME_PREC, text);
    handleVolumeChange();
}

void KvQSTBProxy::openSubTeletexPIDs(int channel) {
    // While a play bar other than a recording's exists, the live channel's subtitles are left
    // alone.
    if (videoPanel && !videoPanel->getName().contains(QLatin1String("videoPanel:Record"))) return;
    if (channel == 0) return;
    KvQSTBSubtitleDecoder* sub = settings().subManager();
    KvQSTBTeletextDecoder* ttx = settings().zvbiManager();
    const QString choice = db().getResolvedSubtitlePID(channel);  // "dvb<pid>", "txt<page>" or empty
    const bool teletextShown = teletextLayer && teletextLayer->isVisible();
    if (choice.isEmpty()) {
        if (sub) sub->closePID();
        if (ttx) {
            ttx->stopSubtitles();
            // A teletext page on the screen still needs its PID, so only its subtitles are
            // stopped.
            if (!teletextShown) ttx->closePID();
        }
        return;
    }
    // Skips the three-letter prefix: "dvb512" gives PID 512. A PID that is already open is not
    // opened again.
    const int number = choice.mid(3).toInt();
    if (choice.startsWith(QLatin1String("dvb"))) {
        if (sub && sub->openedPID() != number) sub->openPID(number, 0);
        return;
    }
    if (teletextShown || !ttx) return;
    QString language;
    const int pid = db().getTeletextPIDandLang(channel, &language);
    // The PID is reopened only when it differs, while the subtitle page is set in either case.
    if (pid > 0 && pid != ttx->getPID()) ttx->openPID(pid, language.toLatin1().constData());
    ttx->showSubtitlePage(number);
}

// The database is told of the new streams before audio and subtitles are chosen again, and its
// open connections are dealt with before the core is asked to store it.
void KvQSTBProxy::estreamUpdate() {
    KvQSTBTunerState& t = tuner();
    t.setUserChannelNo(t.userChannel);
    db().estreamsChangeEvent();
    if (t.tuned) {
        front().tunerRecheckAudioPID(this, t.absChannel);
        openSubTeletexPIDs(t.absChannel);
        if (auto* info = settings().infoProvider()) info->handleRemoteEvent(KvQSTBInfoProvider::EVT_STREMINFO_CHANGED);
        repaint();
    }
    db().tryClosingOpenConnections();
    front().tunerStoreConfigurationDatabase(this);
}

void KvQSTBProxy::handleDataEvent(const std::string& name) {
    if (name == KvQSTBChNoProvider::CHNO_PANEL_CHANNEL_CHANGE) {
        handleChannelChange(KvQSTBInfoProvider::EVT_SHOW_RUNNING);
    } else if (name == KvQSTBChNoProvider::CHNO_PANEL_HIDE) {
        chNoHide();
    } else if (name == KvQSTBSelectList::SELECTED_IDX) {
        handleSelection();
    }
}

void KvQSTBProxy::handleSelection() {
    if (!selectPanel) return;
    KvQDataProviderInterface* provider = selectPanel->getDataProvider();
    const int n = provider ? provider->getDataByName(KvQSTBSelectList::SELECTED_IDX)->toInt() : 0;
    const QStringList codes = selectPanel->codeList();
    // The selected index counts from 1, so 1 takes codes[0]. Zero or an index beyond the list
    // gives an empty code.
    const QString code = n >= 1 && n <= codes.size() ? codes[n - 1] : QString();
    const QString listName = selectPanel->listName();
    KvQSTBTunerState& t = tuner();
    if (listName == QLatin1String("audio")) {
        db().updateCurrentUserChannelAudioLangCode(t.absChannel, code);
        front().tunerRecheckAudioPID(this, t.absChannel);
    } else if (listName == QLatin1String("sub")) {
        db().updateCurrentUserChannelSubLangCode(t.absChannel, code);
        // The code is a comma-separated record: field 1 names the kind, field 3 holds the PID or
        // teletext magazine, and field 4 the page. Missing number fields read as 0.
        const QStringList f = code.split(QLatin1Char(','));
        KvQSTBSubtitleDecoder* sub = settings().subManager();
        KvQSTBTeletextDecoder* ttx = settings().zvbiManager();
        if (f.size() > 1 && f[1] == QLatin1String("dvb")) {
            const int pid = f.value(3).toInt();
            if (pid > 0 && sub) sub->openPID(pid, 0);
        } else if (f.size() > 1 && f[1] == QLatin1String("txt")) {
            const int magazine = f.value(3).toInt(), page = f.value(4).toInt();
            int shown = 0;
            if (magazine > 0)
                shown = magazine * 256 + page;
            else if (page > 0)
                shown = magazine == 0 ? 2048 + page : magazine * 256 + page;
            if (shown && ttx) ttx->showSubtitlePage(shown);
        } else if (f.value(0) == QLatin1String("_off")) {
            if (sub) sub->closePID();
            if (ttx) ttx->stopSubtitles();
        } else {
            openSubTeletexPIDs(t.absChannel);
        }
    } else if (listName == QLatin1String("channels")) {
        // Rows count from 0 but the stored value from 1, so the first row is saved as 1.
        const int value = selectPanel->currentRow() + 1;
        db().setPropertyValue(kAudioOutputProperty, value, QString::number(value));
        settings().setDataByName(KvQSTBSettingsAccess::AudioOutput, QString::number(value));
    } else if (selectPanel->listKind() == 3) {
        if (settings().curUSBDevPresent() != 1) {
            handleNotifyMessage(db().getLangItemById(kNoDisk), 3000);
        } else {
            // The row picks the view number, so row 1 requests view 4. A row outside the table
            // leaves the request empty and opens nothing.
            static const char* const views[] = {"1", "4", "3", "2"};
            const int row = selectPanel->currentRow();
            const QString request = row >= 0 && row < 4
                                        ? QStringLiteral("USBFilePanel") + QChar(0x0C) + QLatin1String(views[row])
                                        : QString();
            KvQSTBSelectList* open = selectPanel;
            if (!request.isEmpty()) showNamedPanel(request);
            // A successful showNamedPanel hides the other panels, including this list, so
            // selectPanel has changed by now. If no panel could be made, the list is still open
            // and is closed below.
            if (selectPanel != open) return;  // the named panel closed it already
        }
    }
    selectHide();
}
