#pragma once
// The tuner layer's parts for the controller's factories: the tuner manager
// (COrmelStbDvb, over libsivra++'s engines) and the channel reader (COrmelStbDatabase).
// The program adds them to the factories it installs (installOrmelStbParts), before the
// core starts.
//
// Threads: the GUI thread, before the core is created.
#include "ormelStbParts.h"

// Sets parts.dvb and parts.channelDatabase.
void addOrmelDvbParts(COrmelStbParts& parts);
