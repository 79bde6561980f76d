// The information-bar provider: the running or a later show of the current channel, its
// progress, the end of a show, and the bar's stream indicators.
#include <QSqlQuery>
#include <QVariant>

#include "KvQSTBDatabase.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBInfoPanelDPShared.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvQGUIListView.h"

using namespace infodp;

// Share of the show that has run at t, from 1 to 100 percent: 900 seconds into 3600 give 25, and
// the very start gives 1. The duration must be above 0; dataMiner() returns before this call for
// shorter ones, and halfSecHouseKeeping() checks shownDuration first.
int KvQSTBInfoPanelDP::progressAt(qint64 t, qint64 start, int duration) {
    const int p = int(float(t - start) / float(duration) * 100.0f);
    // A show past its end stays full until the end-of-show refresh mines the next one.
    return p < 1 ? 1 : p > 100 ? 100 : p;
}

void KvQSTBInfoPanelDP::publishUserChannel() {
    KvQSTBTunerState* t = KvQSTBTunerState::tunerState;
    int number = 0;
    if (t) number = settings() && settings()->curDisplayLCN() == 1 ? t->getUserChannelLCN() : t->userChannel;
    setDataByName(USER_CHANNEL, QString::number(number));
}

// A name cut off with dots is replaced by the whole description when that begins with the name's
// first ten characters, dots left out. "The Long Road to..." is compared as "The Long R", so the
// description "The Long Road to Home" becomes the name.
void KvQSTBInfoPanelDP::extendElidedShowName(QString& name, QString& desc) {
    if (!name.endsWith(QLatin1String("..."))) return;
    const QString head = name.left(name.size() - 3).left(10);
    if (desc.startsWith(head)) name = desc;
}

// Publishes the running show, or with peekNext a later one, and records it in shownStart and
// shownDuration. The duration is set above 0 just for a running show of known length, which is
// what lets halfSecHouseKeeping() move the progress bar.
void KvQSTBInfoPanelDP::dataMiner() {
    KvQSTBTunerState* tuner = KvQSTBTunerState::tunerState;
    const int channel = tuner ? tuner->absChannel : 0;
    KvQSTBDatabase& d = db();
    const QString language = d.getEPGISOLangCode(channel);
    QSqlQuery* q = d.getPrepedQuery(KvQSTBDatabase::DB_INFO,
                                    peekNext ? KvQSTBStatements::GuideNextEvent : KvQSTBStatements::GuideEventsAt);
    const qint64 now = nowSecs();
    // Peeking goes on from shownStart, which this method then moves to the show it found, so
    // repeated peeks step from show to show. After an empty result shownStart is now again.
    const qint64 t = peekNext ? qint64(shownStart) : now;
    q->bindValue(QStringLiteral(":whereCurTime1"), t);
    q->bindValue(QStringLiteral(":whereCurTime2"), t);
    q->bindValue(QStringLiteral(":whereLangCode"), language);
    q->bindValue(QStringLiteral(":whereAbsChannel"), channel);
    const bool ran =
        d.executeQuery(*q, peekNext ? "InfoPanel::dataMiner:peekNext" : "InfoPanel::dataMiner:current ");
    // With no event the texts are cleared, but the service name still comes from the tuner state.
    // This way out has to end the query itself.
    if (!ran || !q->next()) {
        shownStart = int(now);
        shownDuration = 0;
        setDataByName(EV_NAME, QString());
        setDataByName(EV_DESC, QString());
        setDataByName(EXT_DESC, QString());
        setDataByName(SERV_NAME, KvQGUIValueText::cell(tuner ? tuner->serviceName : QString()));
        publishUserChannel();
        setDataByName(PROGRESS_PREC, QStringLiteral("-1"));
        setDataByName(START_TIME, QString());
        setDataByName(STOP_TIME, QString());
        d.endQuery(*q, KvQSTBDatabase::DB_INFO);
        return;
    }
    QString name = q->value(0).toString();
    QString desc = q->value(1).toString();
    QString ext = q->value(2).toString();
    const qint64 start = q->value(3).toLongLong();
    const int duration = q->value(4).toInt();
    const QString service = q->value(5).toString();
    d.endQuery(*q, KvQSTBDatabase::DB_INFO);
    shownStart = int(start);

    if (ext == QLatin1String("0")) ext.clear();
    // Done before extendElidedShowName(), which may turn the name into the description, so that
    // this test would then always succeed. A description that begins with the name is not repeated
    // in the extended text.
    if (!desc.startsWith(name)) ext = desc + QLatin1Char('\n') + ext;
    extendElidedShowName(name, desc);
    const QString safeExt = textCell(ext);
    auto publishTexts = [&] {
        setDataByName(EV_NAME, KvQGUIValueText::cell(name));
        setDataByName(EV_DESC, textCell(desc));
        if (*getDataByName(EXT_DESC) != safeExt) setDataByName(EXT_DESC, safeExt);
        setDataByName(SERV_NAME, KvQGUIValueText::cell(service));
        publishUserChannel();
    };
    // Without a length there is no progress and no end time to work out, so such a show gets its
    // texts only.
    if (duration < 1) {
        shownStart = int(now);
        shownDuration = 0;
        publishTexts();
        setDataByName(PROGRESS_PREC, QStringLiteral("-1"));
        setDataByName(START_TIME, QString());
        setDataByName(STOP_TIME, QString());
        return;
    }
    int progress = 0;
    if (!peekNext) {
        shownDuration = duration;
        progress = progressAt(t, start, duration);
    } else {
        shownDuration = 0;
    }
    publishTexts();
    setDataByName(PROGRESS_PREC, QString::number(progress));
    setDataByName(START_TIME, clockText(start));
    setDataByName(STOP_TIME, clockText(start + duration));
    if (!peekNext) {
        // Time left plus five seconds: 600 seconds into a show of 3600 the timer gets (3600 + 5 -
        // 600) * 1000 = 3005000 ms.
        const qint64 ms = (qint64(duration) + 5 - (t - start)) * 1000;
        showEndTimer->start(ms);  // a running one starts over for this show
    }
}

// Catches up on the dataMiner() call that showEnded() put off while the guide was open, then moves
// the bar. One percent of a one-hour show lasts 36 seconds, and calls within it publish nothing
// because the value is compared first.
void KvQSTBInfoPanelDP::halfSecHouseKeeping() {
    KvQSTBProxy* p = proxy();
    if (mineWhenGuideHidden && !(p && p->listPanel && p->listPanel->isVisible())) {
        mineWhenGuideHidden = false;
        dataMiner();
    }
    if (!p || !p->infoPanel || !p->infoPanel->isVisible() || shownDuration <= 0 || peekNext) return;
    const int progress = progressAt(nowSecs(), shownStart, shownDuration);
    if (progress != getDataByName(PROGRESS_PREC)->toInt()) setDataByName(PROGRESS_PREC, QString::number(progress));
}

void KvQSTBInfoPanelDP::showEnded() {
    peekNext = false;
    KvQSTBProxy* p = proxy();
    if (p && p->listPanel && p->listPanel->isVisible())
        mineWhenGuideHidden = true;  // the guide's rows stay as the viewer sees them
    else
        dataMiner();
    KvQGUIListView* shows = programList();
    // Publishing new rows may move the highlight, so the row number is kept and set again. The
    // forced update gets past the check that spares a selected show list.
    const int row = shows ? shows->getDataIndex() : 0;
    updateTimeProgLists(true, false);
    if (shows) shows->setDataIndex(row);
}

void KvQSTBInfoPanelDP::getAudioSubInfo() {
    KvQSTBTunerState* tuner = KvQSTBTunerState::tunerState;
    const int channel = tuner ? tuner->absChannel : 0;
    KvQSTBDatabase& d = db();
    const int audio = d.getAudioLangCodes(channel).size();
    const int subtitles = d.getSubtitleLangCodes(channel).size() + d.getTeletextSubtitleLangCodes(channel).size();
    QString ttxLanguage;
    const int teletext = d.getTeletextPIDandLang(channel, &ttxLanguage);
    const int pay = d.getChannelPayState(channel);
    if (tuner) tuner->payState = pay != 0;
    KvQSTBProxy* p = proxy();
    auto* bar = p ? dynamic_cast<KvQSTBInfoPanel*>(p->infoPanel) : nullptr;
    // Only audioIcon is tested, so the four icons have to be created together. The pay state above
    // is stored even when there is no bar.
    if (!bar || !bar->audioIcon) return;
    bar->audioIcon->setVisible(audio >= 2);
    bar->subtitleIcon->setVisible(subtitles >= 1);
    bar->conaxIcon->setVisible(pay != 0);
    bar->teletextIcon->setVisible(teletext >= 1);
}
