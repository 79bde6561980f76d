#pragma once
// What the settings object and the GUI database need of the channel-selection state:
// the current absolute channel and user channel, and making a user channel current
// (which bounds it by the user's highest channel number). KvQSTBTunerStateView gives it
// over the channel-selection state, and the product's wiring (KvQSTBWiring) registers
// that as current; GUI thread.
class KvQSTBTunerStateAccess {
public:
    virtual ~KvQSTBTunerStateAccess() = default;
    virtual int absChannel() const = 0;
    virtual int userChannelNo() const = 0;
    virtual void setUserChannelNo(int userChannel) = 0;

    // The one channel-selection state; null while none exists.
    static KvQSTBTunerStateAccess* current;
};
