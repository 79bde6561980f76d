/*
 * Supplies two factories, each allocating a new object on every call and returning a raw pointer.
 */
#include "ormelStbDvbParts.h"

#include "ormelStbDatabase.h"
#include "ormelStbDvb.h"

void addOrmelDvbParts(COrmelStbParts& parts) {
    parts.dvb = [](int dvb, int tuners) { return new COrmelStbDvb(dvb, tuners); };
    parts.channelDatabase = [](const char* path) { return new COrmelStbDatabase(path); };
}
