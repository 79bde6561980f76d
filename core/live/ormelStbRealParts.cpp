/*
 * Builds one set of parts by letting three layers add theirs to it in turn.
 */
#include "ormelStbRealParts.h"

#include "ormelAvControllerParts.h"
#include "ormelStbDvbParts.h"
#include "ormelStbJobParts.h"

COrmelStbParts ormelStbRealParts() {
    COrmelStbParts parts;
    addOrmelAvControllerParts(parts);
    addOrmelDvbParts(parts);
    addOrmelStbJobParts(parts);
    return parts;
}
