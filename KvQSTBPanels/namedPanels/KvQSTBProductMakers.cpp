/*
 * Gives start-up the panel factory singleton and a selection maker, a function-local static
 * created on first use, for the wiring's parts.
 */
#include "KvQSTBProductMakers.h"

#include "KvQSTBPanelFactory.h"
#include "KvQSTBSelectPanel.h"

namespace KvQSTBProductMakers {

KvQSTBPanelMaker* panelMaker() { return KvQSTBPanelFactory::getInstance(); }

KvQSTBSelectMaker* selectMaker() {
    static KvQSTBSelectPanelMaker maker;
    return &maker;
}

void into(KvQSTBWiring::Parts& parts) {
    parts.panelMaker = panelMaker();
    parts.selectMaker = selectMaker();
}

}  // namespace KvQSTBProductMakers
