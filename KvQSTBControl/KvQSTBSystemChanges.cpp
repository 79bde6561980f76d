// The settings object's reactions to published settings, its output confirmations, the
// soft reboot and factory reset, and the replies to the commands it sends in its own
// name. GUI thread.
#include <QDebug>

#include <unordered_map>

#include "KvQBoxTimer.h"
#include "KvQSTBCommandInterface.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBPin.h"
#include "KvQSTBSystem.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Configuration rows the program writes by number.
constexpr int kRowVolumeLevel = 40;
constexpr int kRowPowerOnStatus = 42;
constexpr int kRowRebootSystem = 44;
constexpr int kRowRestoreFactory = 45;
constexpr int kRowOutputResolution = 46;
constexpr int kRowAnalogOutType = 49;
constexpr int kRowScartWSS = 52;

// Language items.
constexpr int kItemPleaseWait = 161;
constexpr int kItemOk = 178;
constexpr int kItemCancel = 179;
constexpr int kItemKeepSetting = 182;

constexpr int kConfirmTimeoutMs = 8000;
constexpr int kRebootNoticeMs = 5000;
// Sent ahead of a resolution command, and again when an aspect-ratio reply arrives. The
// SetResolution reply then puts curOSDTransparency back.
constexpr int kOutputOpacity = 5;
// A store the core never answers (not posted, or lost) must not hold the reboot back for
// good: the box reboots without its answer after this long.
constexpr int kStoreReplyBoundMs = 30000;
// softReboot gives its timer this object name and event() finds the timer by it, so both have to
// use the same constant.
const char* const kStoreReplyWatch = "softRebootStoreWatch";

KvQSTBDatabase* db() { return KvQSTBDatabase::getInstance(); }
QString item(int id) { return db()->getLangItemById(id); }

}  // namespace

// Text that is not a number gives 0, as QString::toInt does.
int KvQSTBSystem::publishedNumber(const std::string& name) { return getDataByName(name)->toInt(); }

// What a published setting does, one row per setting: the field that caches its number
// (none: it is not cached as a number), then what follows (none: nothing). The names not
// in the table (the user name, the timers' settings, ...) change nothing here.
struct KvQSTBSystem::SettingChange {
    const std::string* key;
    // Written before apply runs. Rows that need the old number, such as ScreenRatio and the three
    // confirmed outputs, leave it null and update their field themselves.
    int KvQSTBSystem::*field;
    // A plain function pointer, so the lambdas in the table capture nothing and get the object,
    // the name, the text and the number as arguments.
    void (*apply)(KvQSTBSystem& s, const std::string& name, const QString& text, int value);
};

// The result points into a static table and stays valid; null means the name has no row.
const KvQSTBSystem::SettingChange* KvQSTBSystem::settingChange(const std::string& name) {
    using S = KvQSTBSystem;
    static const SettingChange rows[] = {
        {&UserChannelNo, &S::curUserChannelNo,
         [](S& s, const std::string&, const QString& text, int v) {
             // publishUserChannelNo raises this flag around its own publish, so a number coming
             // that way goes to storeLater and one published while the flag is down goes to
             // storeNow.
             if (s.holdChannelStore)
                 s.channelStore.storeLater(v, text);
             else
                 s.channelStore.storeNow(v, text);
         }},
        {&ParentCtrPwd, nullptr,
         [](S& s, const std::string& name, const QString&, int) {
             // The PIN changed in the database (KvQSTBPin); cache its stored form only, and
             // keep no published text of it, which could be a PIN in the clear.
             s.curParentCtrPwd = KvQSTBPin::load();
             *s.getDataByName(name) = QString();
         }},
        {&AllowTimeControl, &S::curAllowTimeControl, nullptr},
        {&MenuLanguage, &S::curMenuLanguage,
         [](S& s, const std::string&, const QString&, int) {
             emit s.menuShowMenu();
             db()->invalidateLangItemsLUT();
         }},
        {&AudioLanguageP1, &S::curAudioLanguageP1,
         [](S& s, const std::string&, const QString&, int) { s.checkAudioState(); }},
        {&AudioLanguageP2, &S::curAudioLanguageP2,
         [](S& s, const std::string&, const QString&, int) { s.checkAudioState(); }},
        {&AudioLanguageP3, &S::curAudioLanguageP3,
         [](S& s, const std::string&, const QString&, int) { s.checkAudioState(); }},
        {&AudioLanguageP4, &S::curAudioLanguageP4,
         [](S& s, const std::string&, const QString&, int) { s.checkAudioState(); }},
        {&SubtitleLanguageP1, &S::curSubtitleLanguageP1,
         [](S& s, const std::string&, const QString&, int) { s.checkSubtittleState(); }},
        {&SubtitleLanguageP2, &S::curSubtitleLanguageP2,
         [](S& s, const std::string&, const QString&, int) { s.checkSubtittleState(); }},
        {&SubtitleLanguageP3, &S::curSubtitleLanguageP3,
         [](S& s, const std::string&, const QString&, int) { s.checkSubtittleState(); }},
        {&SubtitleLanguageP4, &S::curSubtitleLanguageP4,
         [](S& s, const std::string&, const QString&, int) { s.checkSubtittleState(); }},
        {&SubtitleDisplay, &S::curSubtitleDisplay,
         [](S& s, const std::string&, const QString&, int) { s.checkSubtittleState(); }},
        {&GuiDiplayTime, &S::curGuiDiplayTime, nullptr},
        {&OSDTransparency, &S::curOSDTransparency,
         [](S& s, const std::string&, const QString&, int v) { emit s.tunerSetOpacity(v); }},
        {&AllowFromTime, nullptr,
         [](S& s, const std::string&, const QString& text, int) { s.curAllowFromTime = text; }},
        {&AllowToTime, nullptr, [](S& s, const std::string&, const QString& text, int) { s.curAllowToTime = text; }},
        {&AudioOutput, &S::curAudioOutput,
         [](S& s, const std::string&, const QString&, int v) { emit s.tunerSetAudioChannel(&s, v); }},
        {&ScreenRatio, nullptr, [](S& s, const std::string&, const QString&, int v) { s.screenRatioChanged(v); }},
        // The display-format key keeps its own cycle in curDisplayFormating.
        {&DisplayFormating, nullptr,
         [](S& s, const std::string&, const QString&, int v) { emit s.tunerSetDisplayFormating(&s, v); }},
        {&PrefProviderName, nullptr,
         [](S& s, const std::string& name, const QString&, int) {
             // Caches what the database row holds at this moment, not the published text.
             s.curPrefProviderName = db()->getPropertyText(QString::fromStdString(name));
         }},
        {&ChLogoShading, &S::curChLogoShading, nullptr},
        {&EPGLanguageP1, &S::curEpgLanguageP1,
         [](S&, const std::string&, const QString&, int) { db()->invalidateEPGPrefCache(); }},
        {&EPGLanguageP2, &S::curEpgLanguageP2,
         [](S&, const std::string&, const QString&, int) { db()->invalidateEPGPrefCache(); }},
        {&EPGLanguageP3, &S::curEpgLanguageP3,
         [](S&, const std::string&, const QString&, int) { db()->invalidateEPGPrefCache(); }},
        {&EPGLanguageP4, &S::curEpgLanguageP4,
         [](S&, const std::string&, const QString&, int) { db()->invalidateEPGPrefCache(); }},
        {&AntennaPower, &S::curAntennaPower,
         [](S& s, const std::string&, const QString&, int v) { emit s.tunerAntennaPower(v - 1); }},
        {&VolumeLevel, &S::curVolumeLevel,
         [](S&, const std::string&, const QString& text, int v) { db()->setPropertyValue(kRowVolumeLevel, v, text); }},
        {&InterfaceSize, &S::curInterfaceSize,
         [](S& s, const std::string&, const QString&, int v) {
             const Geometry g = interfaceGeometry(v);
             emit s.interfaceGeometryChanged(g.x, g.y, g.width, g.height);
         }},
        {&PowerOnStatus, &S::curPowerOnStatus,
         [](S&, const std::string&, const QString& text, int v) {
             db()->setPropertyValue(kRowPowerOnStatus, v, text);
         }},
        {&DisplayLCN, &S::curDisplayLCN, nullptr},
        {&USBDevPresent, &S::curUSBDevPresent, nullptr},
        {&OrmelDebugExport, &S::curDebugExport, nullptr},
        {&RebootSystem, nullptr,
         [](S& s, const std::string&, const QString&, int v) {
             // 1 is the resting value and must do nothing; another number, for example 2, is a
             // request to reboot.
             if (v == 1) return;
             // Put back to 1 before softReboot asks for the database to be stored, so that the
             // stored row no longer holds the request.
             db()->setPropertyValue(kRowRebootSystem, 1, QStringLiteral("1"));
             emit s.menuHide();
             emit s.handleNotifyMessage(item(KvQSTBLangItem::kPleaseWait), kRebootNoticeMs);
             s.softReboot();
         }},
        {&RestoreFactorySettings, nullptr,
         [](S& s, const std::string&, const QString&, int v) {
             // Same convention as the reboot row: 1 is at rest, another number starts the reset.
             if (v == 1) return;
             qCritical() << "RESTORE FACTORY SETTINGS";
             emit s.clearMenuSaveMark();
             db()->setPropertyValue(kRowRestoreFactory, 1, QStringLiteral("1"));
             emit s.menuHide();
             emit s.handleNotifyMessage(item(KvQSTBLangItem::kPleaseWait), kRebootNoticeMs);
             emit s.tunerChangeMainScreenChannel(s.proxy, 0);
             // Connections are closed before the restore command goes out, so the order of these
             // last steps matters.
             db()->tryClosingOpenConnections();
             emit s.tunerRestoreFactorySettings(s.proxy);
         }},
        {&OutputResolution, nullptr,
         [](S& s, const std::string&, const QString&,
            int v) { s.confirmOutputChange(s.curOutputResolution, v, "userHDOutReturn(int)"); }},
        {&AutoPowerOff, &S::curAutoPowerOff, nullptr},
        {&AudioDelay, &S::curAudioDelay,
         [](S& s, const std::string&, const QString&, int v) { emit s.tunerSetAudioDelay(&s, v); }},
        {&AnalogOutType, nullptr,
         [](S& s, const std::string&, const QString&,
            int v) { s.confirmOutputChange(s.curAnalogOutType, v, "userAnalogOutReturn(int)"); }},
        // The gaps as stored, not as published.
        {&RecordStartGap, nullptr,
         [](S& s, const std::string& name, const QString&,
            int) { s.curRecStartGap = db()->getPropertyText(QString::fromStdString(name)).toInt(); }},
        {&RecordEndGap, nullptr,
         [](S& s, const std::string& name, const QString&,
            int) { s.curRecEndGap = db()->getPropertyText(QString::fromStdString(name)).toInt(); }},
        {&ScartWSS, nullptr,
         [](S& s, const std::string&, const QString&,
            int v) { s.confirmOutputChange(s.curScartWSS, v, "userScartWSSReturn(int)"); }},
    };
    // Built once, on the first call, by copying the names; the key strings must be constructed by
    // then. If two rows shared a name, emplace would keep the first.
    static const std::unordered_map<std::string, const SettingChange*> byName = [] {
        std::unordered_map<std::string, const SettingChange*> m;
        for (const SettingChange& r : rows) m.emplace(*r.key, &r);
        return m;
    }();
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

void KvQSTBSystem::publishUserChannelNo(int number) {
    // The flag has an effect just on a change handled before setDataByName returns, because it is
    // lowered again right after.
    holdChannelStore = true;
    setDataByName(UserChannelNo, QString::number(number));
    holdChannelStore = false;
}

void KvQSTBSystem::handleDataEvent(const std::string& name) {
    // An object that is not the registered runTime ignores published settings, so a second
    // instance neither caches nor commands anything.
    if (runTime != this) return;
    const SettingChange* change = settingChange(name);
    if (!change) return;
    // A copy, not a reference: the PIN row empties the published string while this text is still
    // in use.
    const QString text = *getDataByName(name);
    const int value = text.toInt();
    // The cache is set before apply, because handlers such as checkSubtittleState take no number
    // and look at the object's state. Publishing "12" as the user channel makes curUserChannelNo
    // 12 and then passes 12 to the channel store.
    if (change->field) this->*(change->field) = value;
    if (change->apply) change->apply(*this, name, text, value);
}

void KvQSTBSystem::screenRatioChanged(int value) {
    if (value == curScreenRatio) return;
    // During start-up, or with no proxy set, the ratio is just recorded; no command is sent and so
    // no reply can lead to a restart.
    if (startingUp || !proxy) {
        curScreenRatio = value;
        return;
    }
    emit clearMenuSaveMark();
    emit consumeCurrentKeyEvent();
    // Without on-the-fly switching, the reply to this command ends in an exit or a reboot, so the
    // user is told to wait.
    if (!onTheFlyAspect) emit globalNotifyMessage(item(kItemPleaseWait));
    // The opacity stays 0 until the SetAspectRatio reply; event() restores it when the layout is
    // redone in place.
    emit tunerSetOpacity(0);
    curScreenRatio = value;
    // Sent with this object as the sender, because event() must get the reply and choose between
    // exit, reboot and relayout.
    emit tunerSetAspectRatio(this, value, curOutputResolution);
}

KvQSTBSystem::Geometry KvQSTBSystem::interfaceGeometry(int value) {
    // The extra margin on each side, as a fraction of the screen; it shrinks as the value grows.
    // Value 3 gives m = 0 and the rectangle 0.05, 0.04, 0.90, 0.92. Value 1 gives m = 0.04 and
    // 0.09, 0.08, 0.82, 0.84. Width and height lose 2m, so the picture stays centred.
    const float m = static_cast<float>(2 * (3 - value)) / 100.0f;
    return {m + 0.05f, m + 0.04f, 0.90f - 2 * m, 0.92f - 2 * m};
}

void KvQSTBSystem::commandOutput(int& field) {
    // The output is recognised by the address of the field, so callers must pass the member itself
    // and not a copy. A field that is neither of the first two is treated as the SCART one.
    if (&field == &curOutputResolution) {
        emit tunerSetOpacity(kOutputOpacity);
        emit tunerSetResolution(this, field);
    } else if (&field == &curAnalogOutType) {
        emit tunerSetAnalogOutput(this, field);
    } else {
        emit tunerSetScartWSS(this, field);
    }
}

// Applies the new value at once and then asks whether to keep it, so the user judges the real
// picture. Going from 2 to 5 commands 5 and asks; OK carries 5, while Cancel and the time-out
// carry 2. The answer comes back through the slot named in answerSlot.
void KvQSTBSystem::confirmOutputChange(int& field, int value, const char* answerSlot) {
    const int old = field;
    field = value;
    // An unchanged number must neither command the output again nor raise the question.
    if (old == value) return;
    commandOutput(field);
    emit showCancelOKMessage(item(kItemKeepSetting) + '?', value, item(kItemOk), old, old, item(kItemCancel),
                             kConfirmTimeoutMs, old, QString::fromLatin1(answerSlot));
}

void KvQSTBSystem::answerOutputChange(int returnId, int& field, int row) {
    // An answer equal to the field means the new value is kept and is already in force. Otherwise
    // the old number goes back into the row, the field and the output, and the menu is reloaded to
    // show it.
    if (returnId != field) {
        db()->setPropertyValue(row, returnId, QString::number(returnId));
        // Must precede commandOutput, which sends the field's current number.
        field = returnId;
        commandOutput(field);
        emit menuReload();
    }
    // Both answers end here, so the database is stored once the question is settled. The sender is
    // proxy, unlike in softReboot, which needs the reply itself.
    emit tunerStoreConfigurationDatabase(proxy);
}

// These three slots are reached by the names written as text in the settings table; renaming one
// without its string breaks the answer without a compile error.
void KvQSTBSystem::userHDOutReturn(int returnId) { answerOutputChange(returnId, curOutputResolution, kRowOutputResolution); }
void KvQSTBSystem::userAnalogOutReturn(int returnId) { answerOutputChange(returnId, curAnalogOutType, kRowAnalogOutType); }
void KvQSTBSystem::userScartWSSReturn(int returnId) { answerOutputChange(returnId, curScartWSS, kRowScartWSS); }

void KvQSTBSystem::checkAudioState() { emit tunerRecheckAudioPID(proxy, currentAbsChannel()); }

void KvQSTBSystem::checkSubtittleState() {
    // The text is empty for no subtitles, or a three-letter prefix followed by a number: "dvb513"
    // opens PID 513, and another prefix shows the number after it as a page.
    const QString chosen = db()->getResolvedSubtitlePID(currentAbsChannel());
    if (chosen.isEmpty()) {
        // Cleared so that choosing the same PID again later counts as a change and reopens it.
        currentSubtitlePid = 0;
        emit closeSubtitlePID();
        emit stopSubtitles();
    } else if (chosen.startsWith(QLatin1String("dvb"))) {
        const int pid = chosen.mid(3).toInt();
        // Several settings lead to this check; a PID already open is left running instead of being
        // restarted.
        if (pid != currentSubtitlePid) {
            currentSubtitlePid = pid;
            emit openSubtitlePID(pid, 0);
        }
    } else {
        emit showSubtitlePage(chosen.mid(3).toInt());
    }
}

void KvQSTBSystem::softReboot() {
    if (rebootAfterSave) return;  // one soft reboot at a time
    qCritical() << "<-------------  Softreboot db save and then reboot if returns";
    // Raised before the store is requested, since the reply handler reboots just when it finds
    // this flag set.
    rebootAfterSave = true;
    auto* watch = new KvQBoxTimer(this);
    watch->setObjectName(kStoreReplyWatch);
    watch->setSingleShot(true);
    connect(watch, &KvQBoxTimer::timeout, this, [this, watch] {
        // The timer is inside its own signal here, so it is deleted later and not directly.
        watch->deleteLater();
        // A PowerDown reply may already have rebooted and lowered the flag; then the late timer
        // must do nothing.
        if (!rebootAfterSave) return;
        qCritical() << "The configuration database store got no answer within" << kStoreReplyBoundMs
                    << "ms: reboot without it";
        systemReboot();
    });
    watch->start(kStoreReplyBoundMs);
    db()->tryClosingOpenConnections();
    // This object is the sender, so the StoreConfigurationDatabase reply reaches event(), which
    // does the reboot.
    emit tunerStoreConfigurationDatabase(this);
}

void KvQSTBSystem::resizeScreen() {
    const int kept = curScreenRatio;
    // screenRatioChanged ignores an equal number. With 2 kept, the cache becomes 0, the
    // republished 2 differs, and the aspect command is sent again for the same ratio.
    curScreenRatio = 0;
    setDataByName(ScreenRatio, QString::number(kept));
}

bool KvQSTBSystem::event(QEvent* e) {
    if (!e) {
        qCritical() << "NULL pointer given to cmd handler System!";
        return true;
    }
    // Everything but the core's replies (Qt's deferred deletes, queued calls, timers)
    // goes on to QObject.
    if (static_cast<int>(e->type()) != replyEventType) return KvQDataProvider::event(e);
    // The type test above is what makes this downcast valid; it must stay in front.
    COrmelStbShowChannelData* record = static_cast<COrmelQtEvent*>(e)->getData();
    if (!record) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    switch (record->getCommand()) {
    case Cmd::PowerDown:
        // The command was read by the switch before the record is given back; nothing may use the
        // record after this call.
        emit releaseDataObj(record);
        emit notifyHide();
        if (rebootAfterSave) {
            systemReboot();
            // Lowered so that the softReboot timer, if still running, does not reboot a second
            // time.
            rebootAfterSave = false;
        }
        break;
    case Cmd::SetResolution:
        emit tunerSetOpacity(curOSDTransparency);
        emit releaseDataObj(record);
        break;
    case Cmd::SetAspectRatio:
        emit tunerSetOpacity(kOutputOpacity);
        emit tunerSetOpacity(0);
        emit releaseDataObj(record);
        // Tested first, so fastAspect wins over onTheFlyAspect: the program leaves with code 1,
        // where systemReboot leaves with code 2.
        if (fastAspect) {
            systemExit(1);
        } else if (!onTheFlyAspect) {
            systemReboot();
        } else {
            emit relayoutInPlace();
            emit tunerSetOpacity(curOSDTransparency);
        }
        break;
    case Cmd::SetAutoScale:
    case Cmd::SetAudioChannelMode:
        emit releaseDataObj(record);
        break;
    case Cmd::StoreConfigurationDatabase:
        // The record goes back to the pool in both cases (a reboot ends the loop later).
        emit releaseDataObj(record);
        // The answer has come, so the time limit is cancelled. For a store that softReboot did not
        // request, findChild gives null and the delete does nothing.
        delete findChild<KvQBoxTimer*>(kStoreReplyWatch, Qt::FindDirectChildrenOnly);
        if (rebootAfterSave) systemReboot();
        break;
    default:
        // Logged before the release, because the command is read from the record.
        qCritical() << "Event was unknown cmd=" << static_cast<int>(record->getCommand());
        emit releaseDataObj(record);
        break;
    }
    return true;
}
