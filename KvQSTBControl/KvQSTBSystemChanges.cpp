// The settings object's reactions to published settings, its output confirmations, the
// soft reboot and factory reset, and the replies to the commands it sends in its own
// name. GUI thread.
#include <QDebug>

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
constexpr int kRowUserChannelNo = 2;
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
constexpr int kOutputOpacity = 5;

KvQSTBDatabase* db() { return KvQSTBDatabase::getInstance(); }
QString item(int id) { return db()->getLangItemById(id); }

}  // namespace

int KvQSTBSystem::publishedNumber(const std::string& name) { return getDataByName(name)->toInt(); }

void KvQSTBSystem::handleDataEvent(const std::string& name) {
    if (runTime != this) return;
    const QString text = *getDataByName(name);
    const int value = text.toInt();
    auto storedNumber = [&] { return db()->getPropertyText(QString::fromStdString(name)).toInt(); };

    if (name == UserChannelNo) {
        curUserChannelNo = value;
        db()->setPropertyValue(kRowUserChannelNo, value, text);
    } else if (name == ParentCtrPwd) {
        // The PIN changed in the database (KvQSTBPin); cache its stored form only, and
        // keep no published text of it, which could be a PIN in the clear.
        curParentCtrPwd = KvQSTBPin::load();
        *getDataByName(name) = QString();
    } else if (name == AllowTimeControl) {
        curAllowTimeControl = value;
    } else if (name == MenuLanguage) {
        curMenuLanguage = value;
        emit menuShowMenu();
        db()->invalidateLangItemsLUT();
    } else if (name == AudioLanguageP1 || name == AudioLanguageP2 || name == AudioLanguageP3 ||
               name == AudioLanguageP4) {
        int* fields[] = {&curAudioLanguageP1, &curAudioLanguageP2, &curAudioLanguageP3, &curAudioLanguageP4};
        *fields[name.back() - '1'] = value;
        checkAudioState();
    } else if (name == SubtitleLanguageP1 || name == SubtitleLanguageP2 || name == SubtitleLanguageP3 ||
               name == SubtitleLanguageP4) {
        int* fields[] = {&curSubtitleLanguageP1, &curSubtitleLanguageP2, &curSubtitleLanguageP3,
                         &curSubtitleLanguageP4};
        *fields[name.back() - '1'] = value;
        checkSubtittleState();
    } else if (name == SubtitleDisplay) {
        curSubtitleDisplay = value;
        checkSubtittleState();
    } else if (name == GuiDiplayTime) {
        curGuiDiplayTime = value;
    } else if (name == OSDTransparency) {
        curOSDTransparency = value;
        emit tunerSetOpacity(value);
    } else if (name == AllowFromTime) {
        curAllowFromTime = text;
    } else if (name == AllowToTime) {
        curAllowToTime = text;
    } else if (name == AudioOutput) {
        curAudioOutput = value;
        emit tunerSetAudioChannel(this, value);
    } else if (name == ScreenRatio) {
        screenRatioChanged(value);
    } else if (name == DisplayFormating) {
        // The display-format key keeps its own cycle in curDisplayFormating.
        emit tunerSetDisplayFormating(this, value);
    } else if (name == PrefProviderName) {
        curPrefProviderName = db()->getPropertyText(QString::fromStdString(name));
    } else if (name == ChLogoShading) {
        curChLogoShading = value;
    } else if (name == EPGLanguageP1 || name == EPGLanguageP2 || name == EPGLanguageP3 || name == EPGLanguageP4) {
        int* fields[] = {&curEpgLanguageP1, &curEpgLanguageP2, &curEpgLanguageP3, &curEpgLanguageP4};
        *fields[name.back() - '1'] = value;
        db()->invalidateEPGPrefCache();
    } else if (name == AntennaPower) {
        curAntennaPower = value;
        emit tunerAntennaPower(value - 1);
    } else if (name == VolumeLevel) {
        curVolumeLevel = value;
        db()->setPropertyValue(kRowVolumeLevel, value, text);
    } else if (name == InterfaceSize) {
        curInterfaceSize = value;
        const Geometry g = interfaceGeometry(value);
        emit interfaceGeometryChanged(g.x, g.y, g.width, g.height);
    } else if (name == PowerOnStatus) {
        curPowerOnStatus = value;
        db()->setPropertyValue(kRowPowerOnStatus, value, text);
    } else if (name == DisplayLCN) {
        curDisplayLCN = value;
    } else if (name == USBDevPresent) {
        curUSBDevPresent = value;
    } else if (name == OrmelDebugExport) {
        curDebugExport = value;
    } else if (name == RebootSystem) {
        if (value == 1) return;
        db()->setPropertyValue(kRowRebootSystem, 1, QStringLiteral("1"));
        emit menuHide();
        emit handleNotifyMessage(item(KvQSTBLangItem::kPleaseWait), kRebootNoticeMs);
        softReboot();
    } else if (name == RestoreFactorySettings) {
        if (value == 1) return;
        qCritical() << "RESTORE FACTORY SETTINGS";
        emit clearMenuSaveMark();
        db()->setPropertyValue(kRowRestoreFactory, 1, QStringLiteral("1"));
        emit menuHide();
        emit handleNotifyMessage(item(KvQSTBLangItem::kPleaseWait), kRebootNoticeMs);
        emit tunerChangeMainScreenChannel(proxy, 0);
        db()->tryClosingOpenConnections();
        emit tunerRestoreFactorySettings(proxy);
    } else if (name == OutputResolution) {
        confirmOutputChange(curOutputResolution, value, "userHDOutReturn(int)");
    } else if (name == AutoPowerOff) {
        curAutoPowerOff = value;
    } else if (name == AudioDelay) {
        curAudioDelay = value;
        emit tunerSetAudioDelay(this, value);
    } else if (name == AnalogOutType) {
        confirmOutputChange(curAnalogOutType, value, "userAnalogOutReturn(int)");
    } else if (name == RecordStartGap) {
        curRecStartGap = storedNumber();
    } else if (name == RecordEndGap) {
        curRecEndGap = storedNumber();
    } else if (name == ScartWSS) {
        confirmOutputChange(curScartWSS, value, "userScartWSSReturn(int)");
    }
    // The other names (the user name, the timers' settings, ...) change nothing here.
}

void KvQSTBSystem::screenRatioChanged(int value) {
    if (value == curScreenRatio) return;
    if (startingUp || !proxy) {
        curScreenRatio = value;
        return;
    }
    emit clearMenuSaveMark();
    emit consumeCurrentKeyEvent();
    if (!onTheFlyAspect) emit globalNotifyMessage(item(kItemPleaseWait));
    emit tunerSetOpacity(0);
    curScreenRatio = value;
    emit tunerSetAspectRatio(this, value, curOutputResolution);
}

KvQSTBSystem::Geometry KvQSTBSystem::interfaceGeometry(int value) {
    const float m = static_cast<float>(2 * (3 - value)) / 100.0f;
    return {m + 0.05f, m + 0.04f, 0.90f - 2 * m, 0.92f - 2 * m};
}

void KvQSTBSystem::commandOutput(int& field) {
    if (&field == &curOutputResolution) {
        emit tunerSetOpacity(kOutputOpacity);
        emit tunerSetResolution(this, field);
    } else if (&field == &curAnalogOutType) {
        emit tunerSetAnalogOutput(this, field);
    } else {
        emit tunerSetScartWSS(this, field);
    }
}

void KvQSTBSystem::confirmOutputChange(int& field, int value, const char* answerSlot) {
    const int old = field;
    field = value;
    if (old == value) return;
    commandOutput(field);
    emit showCancelOKMessage(item(kItemKeepSetting) + '?', value, item(kItemOk), old, old, item(kItemCancel),
                             kConfirmTimeoutMs, old, QString::fromLatin1(answerSlot));
}

void KvQSTBSystem::answerOutputChange(int returnId, int& field, int row) {
    if (returnId != field) {
        db()->setPropertyValue(row, returnId, QString::number(returnId));
        field = returnId;
        commandOutput(field);
        emit menuReload();
    }
    emit tunerStoreConfigurationDatabase(proxy);
}

void KvQSTBSystem::userHDOutReturn(int returnId) { answerOutputChange(returnId, curOutputResolution, kRowOutputResolution); }
void KvQSTBSystem::userAnalogOutReturn(int returnId) { answerOutputChange(returnId, curAnalogOutType, kRowAnalogOutType); }
void KvQSTBSystem::userScartWSSReturn(int returnId) { answerOutputChange(returnId, curScartWSS, kRowScartWSS); }

void KvQSTBSystem::checkAudioState() { emit tunerRecheckAudioPID(proxy, currentAbsChannel()); }

void KvQSTBSystem::checkSubtittleState() {
    const QString chosen = db()->getResolvedSubtitlePID(currentAbsChannel());
    if (chosen.isEmpty()) {
        currentSubtitlePid = 0;
        emit closeSubtitlePID();
        emit stopSubtitles();
    } else if (chosen.startsWith(QLatin1String("dvb"))) {
        const int pid = chosen.mid(3).toInt();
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
    rebootAfterSave = true;
    db()->tryClosingOpenConnections();
    emit tunerStoreConfigurationDatabase(this);
}

void KvQSTBSystem::resizeScreen() {
    const int kept = curScreenRatio;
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
    COrmelStbShowChannelData* record = static_cast<COrmelQtEvent*>(e)->getData();
    if (!record) {
        qCritical() << "NULL data pointer given by STB to cmd handler!";
        return true;
    }
    switch (record->getCommand()) {
    case Cmd::PowerDown:
        emit releaseDataObj(record);
        emit notifyHide();
        if (rebootAfterSave) {
            systemReboot();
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
        if (rebootAfterSave) systemReboot();
        break;
    default:
        qCritical() << "Event was unknown cmd=" << static_cast<int>(record->getCommand());
        emit releaseDataObj(record);
        break;
    }
    return true;
}
