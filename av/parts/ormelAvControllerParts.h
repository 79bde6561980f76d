#pragma once
// The whole audio/video layer for the real core: the parts of addOrmelAvParts plus the
// Pelko wrapper and the jobs' video control, all wired to the running controller
// (COrmelStb::runTime) when they call it, so they can be installed before it exists.
//
// Threads: the GUI thread, before the core is created.
#include "ormelStbParts.h"

// Sets parts.pelkoWrapper, parts.jobVideo, parts.sound, parts.resolution and parts.display.
void addOrmelAvControllerParts(COrmelStbParts& parts);
