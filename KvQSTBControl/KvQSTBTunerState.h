#pragma once
// The viewer's channel selection: the current user channel number (1-based position in
// the current user's list, the number the viewer sees), the absolute channel behind it
// (the service's row id in the channel database, what the core tunes), the channel
// selected before it, and the roll-back point of the last successful change.
//
// One instance, made by the start-up after the settings object and the GUI database, and
// reached through `tunerState`. GUI thread only; no lock. Every setUserChannelNo runs two
// GUI-database queries synchronously; the settings object writes the published channel
// after the current event, so a zap's ShowChannel goes out before it.
#include <QString>

#include <climits>

#include "KvQSTBTunerStateAccess.h"

class KvQSTBTunerState {
public:
    static KvQSTBTunerState* tunerState;  // the first instance made; cleared by its destructor

    KvQSTBTunerState();
    virtual ~KvQSTBTunerState();

    // Makes a user channel current: above the list's highest number wraps to 1, 0 or
    // below to the highest. Publishes it as the "userChannelNo" setting (publishUserChannelNo).
    void setUserChannelNo(int channel);
    // The logical channel number of the current user channel; 0 when it has no row.
    int getUserChannelLCN();
    void saveRollBackState() { rollBackChannel = userChannel; }
    // Back to the user channel of the last saveRollBackState (1 before any).
    void rollBack();

    int prevAbsChannel = INT_MAX;  // INT_MAX: none yet
    int rollBackChannel = 1;
    bool tuned = false;
    bool payState = false;
    int audioPID = 0;
    int userChannel = 0;
    int absChannel = 0;
    QString serviceName;
};

// The channel-selection state as the settings object and the GUI database reach it
// (KvQSTBTunerStateAccess::current); the product's wiring registers one over the state.
class KvQSTBTunerStateView : public KvQSTBTunerStateAccess {
public:
    explicit KvQSTBTunerStateView(KvQSTBTunerState& s) : state(s) {}
    int absChannel() const override { return state.absChannel; }
    int userChannelNo() const override { return state.userChannel; }
    void setUserChannelNo(int userChannel) override { state.setUserChannelNo(userChannel); }

    KvQSTBTunerState& state;
};
