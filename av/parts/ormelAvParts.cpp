#include "ormelAvParts.h"

#include "ormelStbResolution.h"

void addOrmelAvParts(COrmelStbParts& parts, const COrmelDFB::Peers& peers) {
    parts.resolution = [] { return new COrmelStbResolution(); };
    parts.display = [peers](IDirectFB* dfb, COrmelStbDvbInterface* dvb, COrmelStbResolutionInterface* resolution) {
        return new COrmelDFB(dfb, dvb, resolution, peers);
    };
}
