/*
 * Runs a request and reply loop that feeds named values to listeners. Activation publishes the
 * fixed texts and calls callRefreshSystemInfo, which either sends a request or sets the timer to
 * look again. The core's answer arrives in event(), which passes a matching record to
 * publishReply, hands it back and starts the timer for the next round. The active flag decides
 * whether the loop goes on, and pendingRequestId decides which answer counts.
 */
#include "KvQSTBMenuSystemInfoPanelDP.h"

#include <QDebug>

#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_PANEL_NAME = "sysinfo_panel_name";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_CHANNEL_NAME = "sysinfo_channel_name";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_PROVIDER_NAME = "sysinfo_provider_name";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_CHANNEL_FREQ = "sysinfo_channel_freq";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_STREAM_ASPECT = "sysinfo_stream_aspect";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_SNR_LABLE = "sysinfo_snr_lable";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_SNR_BAR = "sysinfo_snr_bar";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_STRENGTH_LABLE = "sysinfo_strength_lable";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_STRENGTH_BAR = "sysinfo_strength_bar";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_BER_LABLE = "sysinfo_ber_lable";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_BER_BAR = "sysinfo_ber_bar";
// The two number keys lack the prefix of the others, so use the constants and do not build keys
// from a pattern.
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_STRENGTH_NUMBER = "strength_number";
const std::string KvQSTBMenuSystemInfoPanelDP::SYSINFO_BER_NUMBER = "ber_number";

namespace {

using Cmd = KvQSTBCommandInterface;
constexpr int kTitle = 105, kUnit = 106, kStreamCaption = 107, kSnrCaption = 108, kStrengthCaption = 109,
              kBerCaption = 110;
constexpr float kSnrScale = 4.155f;  // about 24 dB fills the bar

KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }

// The sample in front of the newest four; their mean, summed newest first.
float push(float (&history)[5], float sample) {
    // Moves from the oldest end, so that each value is copied before its slot is overwritten.
    for (int i = 4; i > 0; --i) history[i] = history[i - 1];
    history[0] = sample;
    float sum = 0.0f;
    for (float v : history) sum += v;
    // Always divides by five, also while slots still hold their initial zeros: from a fresh
    // history, samples of 80 give 16, 32, 48, 64 and then 80.
    return sum / 5.0f;
}

// Limits first, then cuts the fraction off: 100.7 gives 100 and 79.9 gives 79.
int percent(float v) {
    if (v < 0.0f) return 0;
    if (v > 100.0f) return 100;
    return int(v);
}

}  // namespace

KvQSTBMenuSystemInfoPanelDP::KvQSTBMenuSystemInfoPanelDP() {
    // Single shot, so the next request is timed from the end of the last round and a slow core
    // does not collect a queue of them.
    refreshTimer.setSingleShot(true);
    connect(&refreshTimer, &KvQBoxTimer::timeout, this, &KvQSTBMenuSystemInfoPanelDP::callRefreshSystemInfo);
}

KvQSTBMenuSystemInfoPanelDP::~KvQSTBMenuSystemInfoPanelDP() = default;

void KvQSTBMenuSystemInfoPanelDP::handleRemoteEvent(int code) {
    if (code == EVT_ACTIVATE_INFO_PANEL) {
        // Must be set before the refresh below, which returns at once while the flag is false.
        active = true;
        onShowPanel();
        callRefreshSystemInfo();
    } else if (code == EVT_DEACTIVATE_INFO_PANEL) {
        active = false;
        // A request already sent is not withdrawn. Its reply is still published, but with the flag
        // false it does not start the timer again.
        refreshTimer.stop();
    }
}

void KvQSTBMenuSystemInfoPanelDP::onShowPanel() {
    KvQSTBControlChannelScanner scanner(KvQSTBControlChannelScanner::SCAN_VHF | KvQSTBControlChannelScanner::SCAN_UHF);
    const QString title = db().getLangItemById(kTitle);
    qint64 frequency = 0;
    QString service, provider;
    // Without a tuner state the lookup is made for channel 0.
    const int channel = KvQSTBTunerState::tunerState ? KvQSTBTunerState::tunerState->absChannel : 0;
    db().getChannelInfo(channel, &frequency, &service, &provider, true);  // the names without their ids
    QString mhz;
    // Six significant digits without trailing zeros: 198500000 Hz becomes "198.5" and 474000000 Hz
    // becomes "474".
    mhz.setNum(double(frequency) / 1000000.0, 'g', 6);
    const QString frequencyText = scanner.getMuxByFreq(long(frequency)) + QLatin1Char(' ') + mhz;
    // Kept in a member because publishReply puts it in front of every stream line; a changed
    // language shows at the next activation.
    streamCaption = db().getLangItemById(kStreamCaption);
    frequencyUnit = db().getLangItemById(kUnit);
    setDataByName(SYSINFO_PANEL_NAME, title);
    setDataByName(SYSINFO_CHANNEL_NAME, service);
    setDataByName(SYSINFO_PROVIDER_NAME, provider);
    setDataByName(SYSINFO_CHANNEL_FREQ, frequencyText + frequencyUnit);
    setDataByName(SYSINFO_SNR_LABLE, db().getLangItemById(kSnrCaption));
    setDataByName(SYSINFO_STRENGTH_LABLE, db().getLangItemById(kStrengthCaption));
    setDataByName(SYSINFO_BER_LABLE, db().getLangItemById(kBerCaption));
    // Emptied so that the numbers of an earlier showing do not stand beside the new channel's name
    // until a reply comes.
    setDataByName(SYSINFO_STRENGTH_NUMBER, QString());
    setDataByName(SYSINFO_BER_NUMBER, QString());
}

void KvQSTBMenuSystemInfoPanelDP::callRefreshSystemInfo() {
    if (!active) return;
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    // Tested before the tuner state, so that the old figures are blanked as soon as a change is
    // under way.
    if (front && front->chChangeInProgress()) {
        setDataByName(SYSINFO_STREAM_ASPECT, QString());
        setDataByName(SYSINFO_SNR_BAR, "0");
        setDataByName(SYSINFO_STRENGTH_BAR, "0");
        setDataByName(SYSINFO_BER_BAR, "0");
        setDataByName(SYSINFO_STRENGTH_NUMBER, QString());
        setDataByName(SYSINFO_BER_NUMBER, QString());
        refreshTimer.start(kChangeWaitMs);
        return;
    }
    const KvQSTBTunerState* t = KvQSTBTunerState::tunerState;
    // Nothing to measure yet: the values shown stay as they are and only the timer is set.
    if (!front || !t || t->absChannel <= 0 || !t->tuned) {
        refreshTimer.start(kPollMs);
        return;
    }
    // No timer is started on this path; event() does that once the reply is in.
    pendingRequestId = front->tunerGetCurrentStreamInfo(this, t->absChannel, 0);
}

QString KvQSTBMenuSystemInfoPanelDP::aspectText(double r) {
    // The ratio arrives rounded, so equality would fail: 1.7778 counts as 16:9, while 1.779 is
    // 0.0012 away and is printed as a number.
    auto near = [r](double v) { return r > v - 0.001 && r < v + 0.001; };
    if (near(16.0 / 9.0)) return QStringLiteral("16:9");
    if (near(4.0 / 3.0)) return QStringLiteral("4:3");
    if (near(14.0 / 9.0)) return QStringLiteral("14:9");
    if (r == 0.0) return QStringLiteral(" - ");
    QString s;
    s.setNum(r, 'g', 6);
    return s;
}

void KvQSTBMenuSystemInfoPanelDP::publishReply(COrmelStbShowChannelData* r) {
    QString aspect = aspectText(double(r->getStreamAspectRatio()));
    const float snrMean = push(snrHistory, r->getSNR());
    const float strengthMean = push(strengthHistory, r->getSignalStrength());
    const float berMean = push(berHistory, r->getBER());
    // A mean of 10 gives 41.55 and so 41; a mean of 25 gives 103.9 and is limited to 100.
    int snr = int(snrMean * kSnrScale);
    snr = snr < 0 ? 0 : snr > 100 ? 100 : snr;
    const QString snrText = QString::number(snr);
    const QString strengthText = QString::number(percent(strengthMean));
    const int ber = int(berMean);
    const QString berText = QString::number(ber);
    // A mean below 1 is cut to 0 and takes the aspect out of the line, including the " - " that
    // stands for ratio 0.
    if (ber == 0) aspect.clear();

    const QString video = QString::fromLatin1(r->getStreamVideoMode().c_str());
    const QString audio = QString::fromLatin1(r->getStreamAudioMode().c_str());
    const QString none = QStringLiteral("NONE");
    QString line;
    // The line stays empty, without even its caption, only when aspect, video and audio are all
    // missing. Each part present brings its own trailing space, so the line ends in one.
    if (!(aspect.isEmpty() && video == none && audio == none)) {
        line = streamCaption + QStringLiteral(": ");
        if (!aspect.isEmpty()) line += aspect + QLatin1Char(' ');
        if (video != none) line += video + QLatin1Char(' ');
        if (audio != none) line += audio + QLatin1Char(' ');
    }
    setDataByName(SYSINFO_STREAM_ASPECT, line);
    setDataByName(SYSINFO_SNR_BAR, snrText);
    setDataByName(SYSINFO_STRENGTH_BAR, strengthText);
    setDataByName(SYSINFO_BER_BAR, berText);
    setDataByName(SYSINFO_STRENGTH_NUMBER, strengthText);
    setDataByName(SYSINFO_BER_NUMBER, berText);
}

bool KvQSTBMenuSystemInfoPanelDP::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler SysInfDP!";
        return true;
    }
    // Without settings there is no reply type to compare with, so the event goes to the base
    // class. This test is also what makes the cast below valid.
    if (!KvQSTBSettingsAccess::settings || int(e->type()) != KvQSTBSettingsAccess::settings->replyEventType())
        return KvQDataProvider::event(e);
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
    } else if (r->getCommand() != Cmd::GetSignalQuality) {
        qCritical() << "Event was unknown cmd=" << r->getCommand();
        if (front) front->releaseDataObj(r);
    } else if (r->getID() != pendingRequestId) {
        if (front) front->releaseDataObj(r);  // an earlier request's: stale
    } else {
        publishReply(r);
        // Handed back only after publishReply has read the record; each branch that has a record
        // releases it once if the core's control is there.
        if (front) front->releaseDataObj(r);
    }
    // Reached after errors and stale replies too, so one bad answer does not end the polling.
    if (active) refreshTimer.start(kPollMs);
    return true;
}
