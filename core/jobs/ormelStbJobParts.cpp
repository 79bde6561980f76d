/*
 * Installs a factory whose every call allocates a new job manager.
 */
#include "ormelStbJobParts.h"

#include "ormelStbJobManager.h"

void addOrmelStbJobParts(COrmelStbParts& parts) {
    parts.jobManager = [] { return new COrmelStbJobManager(); };
}
