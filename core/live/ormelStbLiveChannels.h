#pragma once
// The channels a viewer zaps through before the channel lists of the GUI exist: the
// services of the channel database in logical-channel order (radio after television, as
// the numbers give them). Read once, on the caller's thread.
#include <string>
#include <vector>

struct LiveChannel {
    int channel = 0;  // the database's channel number (ShowChannel's channel)
    int lcn = 0;
    std::string name;
    bool radio = false;
    int audioPid = 0;  // the sound the core decodes (MPEG, AAC, AC-3, enhanced AC-3), 0 when none
};

// The channels of the box database; empty with the reason when it cannot be read.
std::vector<LiveChannel> readLiveChannels(const std::string& boxPath, std::string* why);
