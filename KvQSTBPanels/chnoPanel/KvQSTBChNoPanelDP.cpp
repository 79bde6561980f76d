/*
 * Collects digits into a channel number and tunes to it after a delay. Each digit or LEFT edits
 * the entry, then fetchChannelList searches and publishes the matching channels, and
 * handleNewChList decides from them whether the commit timer starts, stops or keeps running. That
 * order matters, since the decision reads the rows the search has just stored. When the timer
 * fires, callChannelChange tunes or merely asks for the view to be hidden, and empties the entry.
 */
#include "KvQSTBChNoPanelDP.h"

#include <QSqlQuery>
#include <QVariant>

#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"

const std::string KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NO = "chno_panel_channel_no";
const std::string KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NOLIST = "chno_panel_channel_nolist";
const std::string KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_NAMELIST = "chno_panel_channel_namelist";
const std::string KvQSTBChNoPanelDP::CHNO_PANEL_CHANNEL_CHANGE = KvQSTBChNoProvider::CHNO_PANEL_CHANNEL_CHANGE;
const std::string KvQSTBChNoPanelDP::CHNO_PANEL_HIDE = KvQSTBChNoProvider::CHNO_PANEL_HIDE;

namespace {

bool lcnMode() { return KvQSTBSettingsAccess::settings && KvQSTBSettingsAccess::settings->curDisplayLCN() == 1; }

}  // namespace

KvQSTBChNoPanelDP::KvQSTBChNoPanelDP() {
    commitTimer.setSingleShot(true);
    connect(&commitTimer, &KvQBoxTimer::timeout, this, &KvQSTBChNoPanelDP::callChannelChange);
    setDataByName(CHNO_PANEL_CHANNEL_NO, QString());
    // Rows to lay the lists out with; the first search replaces them before they show.
    QStringList placeholder;
    for (int i = 1; i <= kMaxRows; ++i) placeholder << QString::number(i);
    setDataByName(CHNO_PANEL_CHANNEL_NOLIST, placeholder.join(QLatin1Char(';')));
    setDataByName(CHNO_PANEL_CHANNEL_NAMELIST, placeholder.join(QLatin1Char(';')));
}

void KvQSTBChNoPanelDP::handleRemoteEvent(int code) {
    if (KvQKey::isDigit(code)) {
        // Digit key codes equal the character codes 0x30 to 0x39, so the code converts directly to
        // its digit.
        digits += QChar(code);
        // True only when 0 is the first digit typed: "0" becomes empty, while "10" stays. The
        // search below then runs with an empty entry.
        if (digits.startsWith(QLatin1Char('0'))) {
            digits.chop(1);
            commitTimer.stop();
        }
        if (digits.size() > kMaxDigits) digits.chop(1);
        fetchChannelList();
        handleNewChList();
    } else if (code == KvQKey::CURSOR_LEFT) {
        digits.chop(1);
        setDataByName(CHNO_PANEL_CHANNEL_NO, digits);
        fetchChannelList();
        handleNewChList();
    } else if (code == KvQKey::CURSOR_RIGHT || code == KvQKey::OK) {
        // No match is required here: a number that names no channel ends as a hide in
        // callChannelChange. Starting the timer again replaces a longer wait, 3300 ms for example,
        // with 256 ms.
        if (!digits.isEmpty()) commitTimer.start(kSoonMs);
    } else if (code == kCommitEvent) {
        if (matchCount >= 1 && !digits.isEmpty()) commitTimer.start(kSoonMs);
    } else if (code == KvQKey::EXIT) {
        digits.clear();
        commitTimer.stop();
    }
}

void KvQSTBChNoPanelDP::fetchChannelList() {
    KvQSTBDatabase& db = *KvQSTBDatabase::getInstance();
    QSqlQuery* q = db.getPrepedQuery(KvQSTBDatabase::DB_CONF, lcnMode() ? KvQSTBStatements::UserChannelsByLcn
                                                                        : KvQSTBStatements::UserChannelsByNumber);
    q->bindValue(QStringLiteral(":whereUserId"), KvQSTBSystem::current().userId);
    // A prefix search: "12" finds 12 and 120 to 129, and an empty entry finds the user's first
    // channels.
    q->bindValue(QStringLiteral(":likeChNoStart"), digits + QLatin1Char('%'));
    // A failed query leaves both lists empty and is then treated like a number without channels.
    const bool ran = db.executeQuery(*q, "void KvQSTBChNoPanelDP::fetchChannelList()");
    numbers.clear();
    names.clear();
    while (ran && q->next()) {
        numbers << q->value(1).toString();
        names << q->value(2).toString();
    }
    matchCount = numbers.size();
    db.endQuery(*q, KvQSTBDatabase::DB_CONF);
    setDataByName(CHNO_PANEL_CHANNEL_NOLIST, numbers.join(QLatin1Char(';')));
    // Service names come from the air: one name stays one row.
    setDataByName(CHNO_PANEL_CHANNEL_NAMELIST, KvQGUIValueText::listValue(names));
}

void KvQSTBChNoPanelDP::handleNewChList() {
    // Only the first row is compared. With "1" and the rows 1 and 123 the viewer may still be
    // typing, so the long wait runs; with "12" and the rows 120 and 123 nothing is named yet and
    // the timer stops.
    if (matchCount >= 2) {
        if (numbers.first() == digits)
            commitTimer.start(kWaitMs);
        else
            commitTimer.stop();
    } else if (matchCount == 1) {
        if (numbers.first() == digits)
            commitTimer.start(kSoonMs);
        else
            commitTimer.stop();
    } else {
        // The digit that led nowhere is dropped and the timer left alone: after "3", a "5" finds
        // no 35, so the entry returns to "3" and its running 256 ms go on.
        if (digits.size() >= 2) {
            digits.chop(1);
            fetchChannelList();
            setDataByName(CHNO_PANEL_CHANNEL_NO, digits);
            return;
        }
        digits.clear();
        fetchChannelList();
        commitTimer.stop();
    }
    setDataByName(CHNO_PANEL_CHANNEL_NO, digits);
}

void KvQSTBChNoPanelDP::callChannelChange() {
    int number = digits.toInt();
    if (lcnMode()) number = KvQSTBDatabase::getInstance()->getUserChannelNoByLCN(number);
    commitTimer.stop();
    KvQSTBTunerState* tuner = KvQSTBTunerState::tunerState;
    // Zero covers an empty entry. With nothing to change, or the channel already on screen, only
    // the hide event goes out.
    if (number == 0 || !tuner || number == tuner->userChannel) {
        setDataByName(CHNO_PANEL_HIDE, digits);
    } else {
        // Tuned before publishing, so listeners to the change already find the new channel in the
        // tuner state.
        tuner->setUserChannelNo(number);
        setDataByName(CHNO_PANEL_CHANNEL_CHANGE, digits);
    }
    digits.clear();
}
