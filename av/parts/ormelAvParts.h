#pragma once
// The audio/video layer's parts for the controller's factories: the sound object
// (COrmelStbSound), the resolution manager (COrmelStbResolution) and the display owner
// (COrmelDFB). The program adds them to the
// factories it installs (installOrmelStbParts), before the core starts.
//
// Threads: the GUI thread, before the core is created.
#include "ormelDFB.h"
#include "ormelStbParts.h"

// Sets parts.sound, parts.resolution and parts.display; the display owners made get these
// peers (without setVolumeLevel: the start level goes to COrmelStbSound::runTime()).
void addOrmelAvParts(COrmelStbParts& parts, const COrmelDFB::Peers& peers = {});
