#include "KvQSTBTunerState.h"

#include "KvQGUIListView.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"

KvQSTBTunerState* KvQSTBTunerState::tunerState = nullptr;

KvQSTBTunerState::KvQSTBTunerState() {
    if (tunerState) return;  // a second instance is not registered and must not be used
    tunerState = this;
    serviceName = QStringLiteral("");
    auto* settings = KvQSTBSettingsAccess::settings;
    setUserChannelNo(settings ? settings->curUserChannelNo() : KvQSTBSystem::DEF_USERCHANNEL);
}

KvQSTBTunerState::~KvQSTBTunerState() {
    if (tunerState == this) tunerState = nullptr;
}

void KvQSTBTunerState::setUserChannelNo(int channel) {
    KvQSTBSystem& system = KvQSTBSystem::current();
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    const int highest = db->getUserMaxChannel(system.userName);
    system.userMaxChannel = highest;

    const bool ownList = highest != -1;
    const int bound = ownList ? highest : system.defaultUserMaxChannel;
    if (bound < channel)
        userChannel = 1;
    else
        userChannel = channel > 0 ? channel : bound;

    // The database reports the row; the state moves its own fields (a missing row leaves
    // the service name as it was and makes the lowest television service current).
    QString name;
    const int abs = db->getAbsChannelNo(ownList ? system.userName : KvQSTBSystem::DEF_USERNAME, userChannel, &name);
    const bool rowFound = !name.isNull();
    if (rowFound) serviceName = name;

    if (auto* settings = KvQSTBSettingsAccess::settings) {
        if (KvQGUIListView* list = settings->channelListView()) list->setDataIndex(userChannel - 1);
        settings->publishUserChannelNo(userChannel);
    }
    if (abs != absChannel) prevAbsChannel = absChannel;
    absChannel = abs;
}

int KvQSTBTunerState::getUserChannelLCN() {
    return KvQSTBDatabase::getInstance()->getLogicalChannelNo(KvQSTBSystem::current().userName, userChannel);
}

void KvQSTBTunerState::rollBack() {
    if (rollBackChannel <= 0) return;
    setUserChannelNo(rollBackChannel);
    prevAbsChannel = absChannel;
}
