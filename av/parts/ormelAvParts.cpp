/*
 * Fills in the factories for sound, resolution and display, giving each display owner a copy of
 * the peers with a volume callback added if it lacks one.
 */
#include "ormelAvParts.h"

#include "ormelStbResolution.h"
#include "ormelStbSound.h"

void addOrmelAvParts(COrmelStbParts& parts, const COrmelDFB::Peers& peers) {
    COrmelDFB::Peers given = peers;
    // The start level goes to the core's one sound object unless told otherwise.
    if (!given.setVolumeLevel)
        given.setVolumeLevel = [](int level) {
            if (COrmelStbSound* sound = COrmelStbSound::runTime()) sound->setVolumeLevel(level);
        };
    parts.sound = [] { return new COrmelStbSound(); };
    parts.resolution = [] { return new COrmelStbResolution(); };
    // Captures the completed copy, so the caller's peers may be gone when the factory runs.
    parts.display = [given](IDirectFB* dfb, COrmelStbDvbInterface* dvb, COrmelStbResolutionInterface* resolution) {
        return new COrmelDFB(dfb, dvb, resolution, given);
    };
}
