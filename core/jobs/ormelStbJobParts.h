#pragma once
// The job manager's factory for the controller's parts: the program adds it to the
// factories it installs (installOrmelStbParts), before the core starts.
//
// Threads: the GUI thread, before the core is created.
#include "ormelStbParts.h"

// Sets parts.jobManager to make a COrmelStbJobManager.
void addOrmelStbJobParts(COrmelStbParts& parts);
