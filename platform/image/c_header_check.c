/* Compiled as C so the decoder's header stays usable from C programs. */
#include "image/phStbImage.h"

int32_t phStbImage_cHeaderCheck(const char* name) {
    int32_t w = 0, h = 0;
    return phStbImage_GetDimensions(name, &w, &h);
}
