#pragma once
// The product's panel factory and selection maker, as start-up hands them to the wiring:
// stbapp's entry and the tests that run the product take them from here alike.
#include "KvQSTBWiring.h"

class KvQSTBPanelMaker;
class KvQSTBSelectMaker;

namespace KvQSTBProductMakers {
// The one panel factory (KvQSTBPanelFactory::getInstance()).
KvQSTBPanelMaker* panelMaker();
// The maker of the selection panels; one for the process.
KvQSTBSelectMaker* selectMaker();
// Both into the wiring's parts.
void into(KvQSTBWiring::Parts& parts);
}  // namespace KvQSTBProductMakers
