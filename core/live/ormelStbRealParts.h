#pragma once
// Every real part of the core: the audio/video layer over the device layer, the tuner
// layer over libsivra++'s engines, the channel reader and the job manager. The program
// installs them (installOrmelStbParts) before the core starts; tests keep the fakes.
//
// Threads: the GUI thread (or the program's main thread), before the core is created.
#include "ormelStbParts.h"

COrmelStbParts ormelStbRealParts();
