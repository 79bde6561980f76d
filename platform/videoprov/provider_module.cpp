// The module DirectFB loads from our module folder (interfaces/IDirectFBVideoProvider):
// registers the chip's video provider; the provider itself lives in libstb_videoprov.
#include <directfb.h>

extern "C" {
#include <direct/interface.h>
}

#include "videoprov/provider.h"

namespace {

const char* type() { return "IDirectFBVideoProvider"; }
const char* implementation() { return "STB"; }

DirectResult allocate(void** ret) {
    IDirectFBVideoProvider* p;
    DIRECT_ALLOCATE_INTERFACE(p, IDirectFBVideoProvider);
    *ret = p;
    return p ? DR_OK : DR_NOLOCALMEMORY;
}

DirectResult deallocate(void* p) {
    DIRECT_DEALLOCATE_INTERFACE(static_cast<IAny*>(p));
    return DR_OK;
}

DirectInterfaceFuncs funcs = {
    type,
    implementation,
    allocate,
    deallocate,
    reinterpret_cast<DirectInterfaceGenericProbeFunc>(stb_videoprov_probe),
    reinterpret_cast<DirectInterfaceGenericConstructFunc>(stb_videoprov_construct),
};

__attribute__((constructor)) void registerProvider() { DirectRegisterInterface(&funcs); }
__attribute__((destructor)) void unregisterProvider() { DirectUnregisterInterface(&funcs); }

}  // namespace
