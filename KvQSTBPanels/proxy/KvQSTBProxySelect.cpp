// The selection lists that the remote opens: the audio tracks and the subtitles of the
// current channel, the audio output, and the media select panel of the USB disk. The
// viewer's choice comes back through the list's "selected_idx" value (handleDataEvent).
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvQSTBUsbEvents.h"

namespace {

using namespace KvQSTBLangItem;

KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }

constexpr int kAudioTitle = 24, kSubtitleTitle = 29, kSubtitlesOff = 35, kOutputTitle = 40, kLanguageN = 50,
              kAutomatic = 126;
constexpr int kNoticeMs = 3000;

// Marks after a row: hearing impaired with music, and with a flower.
const QString kMarkTwo = QStringLiteral(" ") + QChar(0x267F) + QChar(0x266B);
const QString kMarkThree = QStringLiteral(" ") + QChar(0x267F) + QChar(0x2698);

// Field i of an entry, spaces simplified; empty when missing.
QString field(const QStringList& fields, int i) { return fields.value(i).simplified(); }

// The language part of a row: the language's own name, the 3-letter code, or a number.
QString languageText(const QString& code, int& unnamed) {
    // Tries three texts in order: a database item of 1 or above gives the name, else a
    // three-character code is shown as it stands, else the row gets a number. The counter belongs
    // to the caller and moves only in that last case, so nameless rows read 1, 2, 3 without gaps
    // even with named rows between them.
    const int item = db().getItemIdForISOLangCode(code);
    if (item >= 1) return db().getLangItemById(item);
    if (code.size() == 3) return code;
    return db().getLangItemById(kLanguageN) + QStringLiteral(" ") + QString::number(unnamed++);
}

// The fixed rows come before the channel's own, which is why the callers shift their row numbers
// by one or two.
QString listText(QStringList first, const QStringList& rows) {
    first += rows;
    return first.join(QLatin1Char(';'));
}

}  // namespace

// Replaces whatever list is open and leaves the new one in selectPanel, filled but not yet shown;
// finishSelectList must follow. Null means either that this call closed the same list or that none
// could be made, and the caller then stops without touching the stored choice.
KvQSTBSelectList* KvQSTBProxy::openSelectList(const QString& name, int kind, int titleItem, const QString& text,
                                              const QStringList& codes) {
    if (selectPanel) {
        // The same key pressed twice closes the list. A list of that name that is hidden does not
        // count as open and is built anew.
        if (selectPanel->listName() == name && selectPanel->isVisible()) {
            selectHide();
            return nullptr;
        }
        // The old list is dropped before the new one is made, and the pointer is cleared at once,
        // so a failing maker cannot leave selectPanel on a discarded panel.
        selectPanel->setVisible(false);
        selectPanel->setEnabled(false);
        selectPanel->setDelete();
        selectPanel = nullptr;
    }
    if (!selectMaker) return nullptr;
    KvQSTBSelectList* list = selectMaker->makeSelectList(db().getLangItemById(titleItem), text);
    if (!list) return nullptr;
    selectPanel = list;
    // The codes run parallel to the rows: code 0 belongs to row 0. A row added to the text needs
    // its code at the same place.
    list->setCodeList(codes);
    if (KvQDataProviderInterface* provider = list->getDataProvider())
        provider->addDataListener(KvQSTBSelectList::SELECTED_IDX, this);
    list->setListName(name);
    list->setListKind(kind);
    addItem(list);
    return list;
}

// Needs the list that openSelectList has just put into selectPanel, as there is no null check
// here. Rows count from 0.
void KvQSTBProxy::finishSelectList(int currentRow) {
    selectPanel->setCurrentRow(currentRow);
    selectPanel->setEnabled(true);
    selectPanel->setVisible(true);
    selectPanel->selectList();
    selectPanel->setUpdate();
    hidePanels(kList | kGrid | kMenu | kInfoBar | kTeletext | kNamed | kPlayBar);
    repaint();
}

void KvQSTBProxy::showMediaSelectPanel() {
    // Without a disk only the notice appears; a list that is already open stays as it is.
    if (settings().curUSBDevPresent() != 1) {
        handleNotifyMessage(db().getLangItemById(kNoDisk), kNoticeMs);
        return;
    }
    const QString list = KvQSTBUsbEvents::mediaSelectList();
    if (selectPanel) {
        // This panel is known by its kind, since it gets no list name.
        // KvQSTBProxyTasks::usbSelectHide looks for the same kind.
        if (selectPanel->listKind() == KvQSTBUsbEvents::kMediaSelectKind && selectPanel->isVisible()) {
            selectHide();  // the second call closes it
            repaint();
            return;
        }
        // Another list, or this one hidden: replaced, not shown again.
        selectPanel->setVisible(false);
        selectPanel->setEnabled(false);
        selectPanel->setDelete();
        selectPanel = nullptr;
    }
    KvQSTBSelectList* panel =
        selectMaker ? selectMaker->makeSelectList(KvQSTBUsbEvents::mediaSelectTitle(), list) : nullptr;
    // When no panel can be made the earlier list is already gone, and selectPanel stays null.
    if (!panel) return;
    selectPanel = panel;
    if (KvQDataProviderInterface* provider = panel->getDataProvider())
        provider->addDataListener(KvQSTBSelectList::SELECTED_IDX, this);
    panel->setListKind(KvQSTBUsbEvents::kMediaSelectKind);
    addItem(panel);
    panel->setEnabled(true);
    panel->setVisible(true);
    hidePanels(kList | kGrid | kMenu | kInfoBar | kTeletext | kNamed | kPlayBar);
    repaint();
}

void KvQSTBProxy::audioTrackList() {
    const int channel = KvQSTBTunerState::tunerState->absChannel;
    const QStringList entries = db().getAudioLangCodes(channel);
    // Stored choice and entries have the same form, language, code and codec separated by commas,
    // so they can be compared field by field.
    const QStringList stored = db().getCurrentUserChannelAudioLangCode(channel).split(QLatin1Char(','));
    int unnamed = 1, current = 0;
    QStringList rows;
    // Counts from 1 because row 0 is the automatic choice. With the second of two entries stored,
    // current becomes 2, which is also that entry's index in the code list.
    for (int r = 1; r <= entries.size(); ++r) {
        const QStringList f = entries[r - 1].split(QLatin1Char(','));
        const QString language = field(f, 0), code = field(f, 1), codec = field(f, 2);
        // All three fields must agree; a field missing on both sides counts as equal. If several
        // entries match, the last one wins.
        if (language == field(stored, 0) && code == field(stored, 1) && codec == field(stored, 2)) current = r;
        // Only the numbers 2 and 3 turn into marks. Text that is no number converts to 0 and is
        // therefore shown unchanged.
        const QString codeText = code.toInt() == 2 ? kMarkTwo : code.toInt() == 3 ? kMarkThree : code;
        rows << languageText(language, unnamed) + QStringLiteral(" ") + codeText;
    }
    const QStringList codes = QStringList{QStringLiteral("auto")} + entries;
    if (!openSelectList(QStringLiteral("audio"), 0, kAudioTitle, listText({db().getLangItemById(kAutomatic)}, rows),
                        codes))
        return;
    // The stored track is not among this channel's entries, so the choice falls back to automatic
    // and the database follows the highlighted row. This comes after the list was opened, so a
    // call that merely closes it writes nothing.
    if (current == 0 && field(stored, 0) != QLatin1String("auto"))
        db().updateCurrentUserChannelAudioLangCode(channel, QStringLiteral("auto"));
    finishSelectList(current);
}

void KvQSTBProxy::subtitleList() {
    const int channel = KvQSTBTunerState::tunerState->absChannel;
    // Teletext subtitles follow the others in one sequence, and the rows and codes below rely on
    // this order.
    const QStringList entries = db().getSubtitleLangCodes(channel) + db().getTeletextSubtitleLangCodes(channel);
    const QStringList stored = db().getCurrentUserChannelSubLangCode(channel).split(QLatin1Char(','));
    int unnamed = 1, current = 0;
    QStringList rows;
    for (int i = 0; i < entries.size(); ++i) {
        const QStringList f = entries[i].split(QLatin1Char(','));
        const QString language = field(f, 0), kind = field(f, 1), flag = field(f, 2);
        // Two fixed rows stand first, so entry 0 is row 2.
        if (language == field(stored, 0) && kind == field(stored, 1) && flag == field(stored, 2)) current = i + 2;
        // Every flag other than "0" brings the mark, an absent one too.
        rows << languageText(language, unnamed) + (flag != QLatin1String("0") ? kMarkTwo : QString());
    }
    const QStringList codes = QStringList{QStringLiteral("auto"), QStringLiteral("_off")} + entries;
    const QString text = listText({db().getLangItemById(kAutomatic), db().getLangItemById(kSubtitlesOff)}, rows);
    if (!openSelectList(QStringLiteral("sub"), 1, kSubtitleTitle, text, codes)) return;
    // Tested first: "_off" matches no entry, and the next branch would otherwise overwrite the
    // viewer's choice with "auto".
    if (field(stored, 0) == QLatin1String("_off"))
        current = 1;
    else if (current == 0 && field(stored, 0) != QLatin1String("auto"))
        db().updateCurrentUserChannelSubLangCode(channel, QStringLiteral("auto"));
    finishSelectList(current);
}

void KvQSTBProxy::audioOutputList() {
    const int property = db().getPropertyID(QStringLiteral("audioOutput"));
    if (!openSelectList(QStringLiteral("channels"), 2, kOutputTitle, db().getPropertyValueList(property), {})) return;
    // The setting counts from 1 and the rows from 0, so output 1 highlights row 0. This list has
    // no codes.
    finishSelectList(settings().curAudioOutput() - 1);
}
