#pragma once
// The chip kit's additions to DirectFB, declared as the kit declares them for its DirectFB
// 1.2, and the kit values that differ from Debian's DirectFB 1.7, mapped by name here and
// nowhere else. Code above the platform uses these names, never the literals.

#include <directfb.h>

// --- Screen, encoders and layers -------------------------------------------------------

// --- Video providers --------------------------------------------------------------------
