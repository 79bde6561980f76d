/*
 * Runs the antenna tuning page as a chain of requests and event replies. Choosing a row in the
 * frequency list sends a scan; its reply names the tuner, starts the refresh timer and, on
 * success, asks for the first signal figures. From then on each signal reply asks for the next,
 * while the timer has dataMiner read the services of the frequency from the database. Command IDs
 * join these steps: the two pending IDs tell which reply is current, and the outstanding set tells
 * when no reply is awaited. Hiding the page breaks the chain, and the main channel is tuned again
 * once that set is empty or the bound has passed.
 */
#include "KvQSTBAntennaTune.h"

#include <QDebug>
#include <QKeyEvent>
#include <QWidget>

#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProgressBar.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBStatementUse.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

const std::string KvQSTBAntennaTune::PANEL_NAME = "select_text";
const std::string KvQSTBAntennaTune::FREQ_LIST = "freq_list";
const std::string KvQSTBAntennaTune::CHANNELS_LIST = "channels_list";
const std::string KvQSTBAntennaTune::FREQ_LABEL = "freq_label";
const std::string KvQSTBAntennaTune::CHANNELS_LABEL = "channels_label";
const std::string KvQSTBAntennaTune::STRENGTH_LABLE = "strength_lable";
const std::string KvQSTBAntennaTune::STRENGTH_BAR = "strength_bar";
const std::string KvQSTBAntennaTune::BER_LABLE = "ber_lable";
const std::string KvQSTBAntennaTune::BER_BAR = "ber_bar";
const std::string KvQSTBAntennaTune::STRENGTH_NUMBER = "strength_number";
const std::string KvQSTBAntennaTune::BER_NUMBER = "ber_number";
const std::string KvQSTBAntennaTune::HELP_LABEL = "help_label";

namespace {

using Cmd = KvQSTBCommandInterface;
using Scanner = KvQSTBControlChannelScanner;

// The title is the page's own item: 157 reads "No channels were found.", which the
// installation shows when a sweep found nothing.
constexpr int kScanPending = 87, kChannelsFound = 102, kUnit = 106, kStrength = 109, kBer = 110, kChoose = 136,
              kTitle = 274, kServicesListed = 206;
// Longer than kReturnBoundMs, so the wait message is asked to outlast the longest delay that
// hiding puts before the channel returns.
constexpr int kStillAnsweringMs = 5000;

KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }
QString item(int id) { return db().getLangItemById(id); }
KvSTBControlFactory* front() { return KvSTBControlFactory::getSTBControl(); }
KvQGUIRelativeSize* at(float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); }

// The sample in front of the newest four; their mean, summed newest first.
float push(float (&history)[5], float sample) {
    // Runs from the oldest slot down so that each value is copied before it is overwritten. With
    // 4, 3, 2, 1, 0 held and 5 coming in, the history becomes 5, 4, 3, 2, 1 and the mean is 3. The
    // divisor is 5 even while slots are still zero, so after a reset a steady 50 reads 10, 20, 30,
    // 40 and then 50.
    for (int i = 4; i > 0; --i) history[i] = history[i - 1];
    history[0] = sample;
    float sum = 0.0f;
    for (float v : history) sum += v;
    return sum / 5.0f;
}

void named(KvQShapeComponent* c, const char* n) {
    QString s = QString::fromLatin1(n);
    c->setName(s);
}

}  // namespace

// Publishes the values under their keys before any widget exists; buildWidgets later ties widgets
// to the same keys. The refresh timer is only set up here and first starts in scanReply.
KvQSTBAntennaTune::KvQSTBAntennaTune() : KvQSTBFramePanel(0.05f, 0.2f, 0.9f, 0.65f) {
    basePanelName = QStringLiteral("AntennaTune-basePanel:SimplePanel");
    QStringList entries;
    {
        Scanner scanner(Scanner::SCAN_VHF | Scanner::SCAN_UHF);
        scanner.getFreqList(entries);
    }
    {
        // The same raster walked again for each row's frequency in Hz.
        Scanner raster(Scanner::SCAN_VHF | Scanner::SCAN_UHF);
        // The band flags must equal those of the scanner that filled the entries, since
        // handleDataEvent uses the list's row number as the index here. The first value that is
        // not above zero ends the walk.
        for (int f = raster.getNextFreq(); f > 0; f = raster.getNextFreq()) rowFrequencies_ << std::uint32_t(f);
    }
    const QString unit = item(kUnit);
    setDataByName(CHANNELS_LIST, QString());
    setDataByName(CHANNELS_LABEL, item(kChannelsFound) + QStringLiteral(" 0"));
    setDataByName(PANEL_NAME, item(kTitle));
    // join puts the unit between the entries only, so the last one gets its own: entries A and B
    // become A, unit, semicolon, B, unit.
    setDataByName(FREQ_LIST, entries.join(unit + QLatin1Char(';')) + unit);
    setDataByName(FREQ_LABEL, QString());
    setDataByName(STRENGTH_LABLE, item(kStrength));
    setDataByName(BER_LABLE, item(kBer));
    for (const std::string* n : {&STRENGTH_NUMBER, &BER_NUMBER, &STRENGTH_BAR, &BER_BAR}) setDataByName(*n, "0");
    setDataByName(HELP_LABEL, item(kChoose));

    // Channel 0 goes out in the proxy's name, not the page's, and its ID is not put into
    // outstanding_, so this request never holds back the return to the channel.
    if (KvSTBControlFactory* f = front()) f->tunerChangeMainScreenChannel(KvQSTBPanelFrame::proxy(), 0);
    refreshTimer.setSingleShot(false);
    refreshTimer.setInterval(kRefreshMs);
    connect(&refreshTimer, &KvQBoxTimer::timeout, this, &KvQSTBAntennaTune::checkForNewChannels);
    returnTimer_.setSingleShot(true);
    connect(&returnTimer_, &KvQBoxTimer::timeout, this, &KvQSTBAntennaTune::returnToChannel);
}

// The closing returnToChannel acts only when an earlier hiding left a return pending; it then
// tunes at once instead of waiting for the replies or the timer.
KvQSTBAntennaTune::~KvQSTBAntennaTune() {
    refreshTimer.stop();
    measuring = false;
    // Replies still outstanding are dropped by the core link once the page is gone.
    returnToChannel();
}

void KvQSTBAntennaTune::buildWidgets() {
    titleLabel = new KvQGUILabel(PANEL_NAME, at(0.0f, 0.0f, 1.0f, 0.079f), 1, 30);
    basePanel->addItem(titleLabel);
    addDataListener(PANEL_NAME, titleLabel);

    freqList = new KvQGUIListView(FREQ_LIST, at(0.0f, 0.1f, 0.25f, 0.8f), 12, 20, false);
    basePanel->addItem(freqList);
    addDataListener(FREQ_LIST, freqList);
    // A choice in the list reaches handleDataEvent through this registration. The label for the
    // chosen frequency listens to the same key below and takes its text straight from the list,
    // not from the page.
    freqList->addDataListener(KvQGUIListView::ITEM_SELECTED, this);
    freqList->setSelected(true);

    chosenFreqLabel = new KvQGUILabel(KvQGUIListView::ITEM_SELECTED, at(0.25f, 0.1f, 0.75f, 0.08f), 1, 30);
    chosenFreqLabel->setDataProvider(freqList);
    basePanel->addItem(chosenFreqLabel);
    freqList->addDataListener(KvQGUIListView::ITEM_SELECTED, chosenFreqLabel);
    chosenFreqLabel->setVisible(false);

    channelsList = new KvQGUIListView(CHANNELS_LIST, at(0.28f, 0.52f, 0.72f, 0.38f), 6, 20, false);
    channelsList->setNoSelection(true);
    basePanel->addItem(channelsList);
    addDataListener(CHANNELS_LIST, channelsList);

    channelsLabel = new KvQGUILabel(CHANNELS_LABEL, at(0.25f, 0.42f, 0.75f, 0.08f), 1, 30);
    basePanel->addItem(channelsLabel);
    addDataListener(CHANNELS_LABEL, channelsLabel);

    // The labels and bars made by these two helpers start hidden, because there is nothing to
    // measure before a frequency is chosen; handleDataEvent shows them together with the chosen
    // frequency.
    auto label = [this](const std::string& data, KvQGUIRelativeSize* s, const char* n) {
        auto* l = new KvQGUILabel(data, s, 1, 20);
        named(l, n);
        basePanel->addItem(l);
        addDataListener(data, l);
        l->setVisible(false);
        return l;
    };
    auto bar = [this](const std::string& data, KvQGUIRelativeSize* s, const char* n) {
        auto* b = new KvQGUIProgressBar(data, s, 100);
        named(b, n);
        basePanel->addItem(b);
        addDataListener(data, b);
        b->setVisible(false);
        return b;
    };
    strengthLabel = label(STRENGTH_LABLE, at(0.25f, 0.214f, 0.32f, 0.066f), "AntennaTune-strengthLabel:KvQGUILabel");
    strengthNumber = label(STRENGTH_NUMBER, at(0.9f, 0.2f, 0.1f, 0.08f), "AntennaTune-strengthNumber:KvQGUILabel");
    strengthBar = bar(STRENGTH_BAR, at(0.57f, 0.2f, 0.33f, 0.08f), "AntennaTune-signalStrengthBar:KvQGUIProgressBar");
    berLabel = label(BER_LABLE, at(0.25f, 0.314f, 0.32f, 0.066f), "AntennaTune-berLabel:KvQGUILabel");
    berNumber = label(BER_NUMBER, at(0.9f, 0.3f, 0.1f, 0.08f), "AntennaTune-berNumber:KvQGUILabel");
    berBar = bar(BER_BAR, at(0.57f, 0.3f, 0.33f, 0.08f), "AntennaTune-uncorrectedBlocks:KvQGUIProgressBar");

    helpLabel = new KvQGUILabel(HELP_LABEL, at(0.0f, 0.92f, 1.0f, 0.066f), 1, 30);
    basePanel->addItem(helpLabel);
    addDataListener(HELP_LABEL, helpLabel);

    const int margin = basePanel->getContextXMargin();
    upperDivBar = new KvQGUIHorizontalBar(at(0.0f, 0.08f, 0.4419f, 0.005f), margin);
    named(upperDivBar, "AntennaTune-upperDivBar:KvQGUIHorizontalBar");
    basePanel->addItem(upperDivBar);
    chDivBar = new KvQGUIHorizontalBar(at(0.29f, 0.505f, 0.4419f, 0.005f), 0);
    named(chDivBar, "AntennaTune-chDivBar:KvQGUIHorizontalBar");
    basePanel->addItem(chDivBar);
    hlpDivBar = new KvQGUIHorizontalBar(at(0.0f, 0.91f, 0.65f, 0.005f), margin);
    named(hlpDivBar, "AntennaTune-hlpDivBar:KvQGUIHorizontalBar");
    basePanel->addItem(hlpDivBar);
}

// Records a request in two places. The pending slot keeps just the newest ID of its kind, while
// outstanding_ keeps every ID until its reply comes. If request 7 is replaced by request 9, reply
// 7 no longer matches the slot and its figures are ignored, yet it still has to arrive before
// outstanding_ is empty. An ID of zero or below means that no reply is to be awaited.
void KvQSTBAntennaTune::sent(int id, int& pending) {
    pending = id;
    if (id > 0) outstanding_.insert(id);
}

// Starts a new measurement whatever key is named, as the page listens to the frequency list for
// its choice alone. All that belongs to the former frequency is reset before the scan goes out, so
// that old figures never appear under the new one.
void KvQSTBAntennaTune::handleDataEvent(const std::string&) {
    if (!freqList) return;
    measuring = false;
    setDataByName(HELP_LABEL, item(kChoose));
    const int row = freqList->getDataIndex();
    // A row outside the raster gives frequency 0, for which no scan is sent.
    tuneFrequency = row >= 0 && row < rowFrequencies_.size() ? rowFrequencies_[row] : 0u;
    // The list stays unselected until scanReply, which also makes handleKeyPress ignore the left
    // key while the scan runs.
    freqList->setSelected(false);
    for (KvQShapeComponent* c : std::initializer_list<KvQShapeComponent*>{
             chosenFreqLabel, berBar, berNumber, strengthBar, strengthNumber, strengthLabel, berLabel})
        c->setVisible(true);
    setDataByName(CHANNELS_LIST, QString());
    setDataByName(CHANNELS_LABEL, item(kScanPending));
    for (const std::string* n : {&STRENGTH_BAR, &BER_BAR, &STRENGTH_NUMBER, &BER_NUMBER}) setDataByName(*n, "0");
    for (float& v : berHistory) v = 0.0f;
    for (float& v : strengthHistory) v = 0.0f;
    // A tick during the scan would let dataMiner replace the scan-pending text with a count of
    // services; scanReply starts the timer again.
    refreshTimer.stop();
    // A signal answer still on its way belongs to the frequency before: it is dropped.
    pendingQualityId_ = 0;
    KvSTBControlFactory* f = front();
    if (tuneFrequency && f) sent(f->tunerSendScanCommand(this, tuneFrequency), pendingScanId_);
    if (!pendingScanId_) freqList->setSelected(true);  // nothing asked: the list stays usable
}

// Names the tuner that the last scan reply reported, so it must not run before scanReply has set
// scanTuner for this frequency.
void KvQSTBAntennaTune::askQuality() {
    if (KvSTBControlFactory* f = front()) sent(f->tunerGetCurrentStreamInfo(this, 0, scanTuner), pendingQualityId_);
}

// Ends the scan and gives the list back to the viewer. After an error code the services already
// stored for the frequency are still listed and refreshed, but no signal figures are asked for.
void KvQSTBAntennaTune::scanReply(COrmelStbShowChannelData* r) {
    pendingScanId_ = 0;
    scanTuner = r->getTuner();
    const int code = r->getErrorCode();
    if (freqList) freqList->setSelected(true);
    if (code != 0) qWarning().noquote() << "antenna tuning: scan of" << tuneFrequency << "Hz answered" << code;
    measuring = code == 0;
    // Lists the services at once; the first tick of the timer comes a full interval later.
    dataMiner();
    refreshTimer.start();
    // The reply may arrive after the page was hidden. Asking for figures then would add a new
    // outstanding ID and delay the return to the channel.
    if (measuring && visible) askQuality();
}

// Takes one sample, publishes the means and asks for the next sample. The replies pace the
// measuring, with one current signal request at a time and no timer.
void KvQSTBAntennaTune::qualityReply(COrmelStbShowChannelData* r) {
    pendingQualityId_ = 0;
    // A failed request carries no figures: it counts as no signal.
    const bool ok = r->getErrorCode() == 0;
    const float strength = push(strengthHistory, ok ? r->getSignalStrength() : 0.0f);
    const float ber = push(berHistory, ok ? r->getBER() : 0.0f);
    // Hiding the page clears measuring; leaving here without a new request is what ends the chain.
    if (!measuring) return;
    // The mean strength is held within 0 to 100 and then cut to a whole number: 101.5 shows as 100
    // and 63.8 as 63.
    const int s = strength < 0.0f ? 0 : strength > 100.0f ? 100 : int(strength);
    const QString strengthText = QString::number(s), berText = QString::number(int(ber));
    setDataByName(STRENGTH_BAR, strengthText);
    setDataByName(BER_BAR, berText);
    setDataByName(STRENGTH_NUMBER, strengthText);
    setDataByName(BER_NUMBER, berText);
    askQuality();
}

// Takes only events whose type is the reply type known to the settings object; the rest go to the
// base panel. The type check also makes the cast below valid. A reply's record is used by the
// handlers first and handed back to the control factory afterwards.
bool KvQSTBAntennaTune::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler AntTune!";
        return true;
    }
    if (!KvQSTBSettingsAccess::settings || int(e->type()) != KvQSTBSettingsAccess::settings->replyEventType())
        return KvQSTBFramePanel::event(e);
    COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    const int id = r->getID();
    // Done for late replies too. Otherwise an ignored answer would stay in the set and hiding
    // would always wait for the full bound.
    outstanding_.erase(id);
    const int command = r->getCommand();
    if (command == Cmd::ScanChannels && id == pendingScanId_)
        scanReply(r);
    else if (command == Cmd::GetSignalQuality && id == pendingQualityId_)
        qualityReply(r);
    else if (command != Cmd::ScanChannels && command != Cmd::GetSignalQuality)
        qCritical() << "Event was unknown cmd=" << command;
    // Otherwise a late answer to an earlier request: dropped.
    if (KvSTBControlFactory* f = front()) f->releaseDataObj(r);
    // Checked after the handlers, since a handler can send a further request that must be counted
    // as well.
    if (returnPending_ && outstanding_.empty()) returnToChannel();
    return true;
}

// Runs from the timer and straight after a scan reply, and rebuilds the list from the database
// each time, so services written in the meantime appear at the next tick.
void KvQSTBAntennaTune::dataMiner() {
    QStringList names;
    QString provider;
    int rows = 0;
    {
        // The surrounding block ends the use of this statement before the provider is stored
        // through the same database object.
        KvQSTBStatementUse s(db(), KvQSTBStatements::TvServicesOnFreq);
        s.bind(":whereFreeCa", 1)
            .bind(":whereCaPid", KvQSTBSystem::current().curChScanType == 1 ? 0 : 65535)
            .bind(":whereFreq", qint64(tuneFrequency))
            .bind(":whereOptScanState", 1);
        s.run("KvQSTBAntennaTune::dataMiner:sql_get_channel_info_scantime");
        while (s.next()) {
            names << s.value(1).toString();
            // Each row overwrites the provider, so the one considered for storing below is that of
            // the last row.
            provider = s.value(2).toString();
            ++rows;
        }
    }
    if (rows == 0) {
        setDataByName(HELP_LABEL, item(kChoose));
    } else {
        KvQSTBSystem& system = KvQSTBSystem::current();
        // providerStored_ limits the storing to once in the life of the page, and a preferred
        // provider that is already set is left alone.
        if (!providerStored_ && system.curPrefProviderName.isEmpty() && !provider.isEmpty()) {
            storePreferredProvider(provider);
            providerStored_ = true;
        }
        setDataByName(HELP_LABEL, item(kServicesListed));
    }
    setDataByName(CHANNELS_LIST, KvQGUIValueText::listValue(names));
    setDataByName(CHANNELS_LABEL, item(kChannelsFound) + QLatin1Char(' ') + QString::number(rows));
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQSTBAntennaTune::storePreferredProvider(const QString& provider) {
    // A list setting: its value is a row of its value list, which gets the provider when
    // the list lacks it; the settings object then caches the stored text.
    KvQSTBDatabase& d = db();
    const int propId = d.getPropertyID(QString::fromStdString(KvQSTBSystem::PrefProviderName));
    QStringList rows = d.getPropertyValueList(propId).split(QLatin1Char(';'));
    // Splitting an empty text gives one empty entry, not none. Without this step the first
    // provider would become value 2 behind a blank value 1.
    if (rows == QStringList(QString())) rows.clear();
    // Values count from 1, and indexOf gives -1 for a missing entry, so 0 means absent. With the
    // list A;B, provider B gives 2; provider C gives 0, is appended, and gets 3, the new size.
    int index = rows.indexOf(provider) + 1;
    if (index == 0) {
        rows << provider;
        d.setPropertyValueList(propId, rows.join(QLatin1Char(';')));
        index = rows.size();
    }
    d.setPropertyValue(propId, index, provider);
    KvQSTBSystem::current().setDataByName(KvQSTBSystem::PrefProviderName, QString::number(index));
}

// Reached from the last reply, the timer, the hiding itself or the destructor. Clearing the flag
// first lets whichever comes first do the work and turns the others into no-ops.
void KvQSTBAntennaTune::returnToChannel() {
    if (!returnPending_) return;
    returnPending_ = false;
    returnTimer_.stop();
    KvSTBControlFactory* f = front();
    const KvQSTBTunerState* t = KvQSTBTunerState::tunerState;
    if (f && t) f->tunerChangeMainScreenChannel(KvQSTBPanelFrame::proxy(), t->absChannel);
}

void KvQSTBAntennaTune::setVisible(bool v) {
    // Read before the frame call changes it, so that a second hiding can be told from the first.
    const bool wasShown = visible;
    KvQSTBPanelFrame::setVisible(*this, v);
    if (v) return;
    measuring = false;
    // Once per hiding: EXIT hides the page and the proxy's release hides it again.
    if (!contextBuilt || !wasShown) return;
    // With a scan unanswered, the timer starts at 3000 ms; if the reply comes after 800 ms, event
    // finds the set empty, tunes the channel and stops the timer.
    returnPending_ = true;
    if (outstanding_.empty())
        returnToChannel();
    else
        returnTimer_.start(kReturnBoundMs);
}

void KvQSTBAntennaTune::hidePanel() {
    // The message must come before the hiding, because the test needs the page to be still
    // visible; a repeated call shows nothing.
    if (visible && !outstanding_.empty())
        if (KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy())
            proxy->handleNotifyMessage(item(KvQSTBLangItem::kPleaseWait), kStillAnsweringMs);
    KvQSTBPanelFrame::hidePanel(*this);
}

void KvQSTBAntennaTune::handleKeyPress(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    // EXIT only hides: the proxy that opened the page releases it and restores what was before.
    if (e->key() == KvQKey::EXIT) {
        KvQSTBPanelFrame::exitKey(*this);
    } else if (e->key() == KvQKey::CURSOR_LEFT && freqList && freqList->isSelected()) {
        KvQSTBPanelFrame::leftToMenu(*this);
    }
}
