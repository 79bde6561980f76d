#pragma once
// The subtitle pictures a layer shows now: visible and not on their way out.
#include <vector>

#include "KvQGUITimedPixmap.h"
#include "KvQSTBSubtitleLayer.h"

namespace stb::test {

inline std::vector<KvQGUITimedPixmap*> shownPictures(KvQSTBSubtitleLayer* layer) {
    std::vector<KvQGUITimedPixmap*> out;
    for (int i = 0; i < layer->itemCount(); ++i) {
        auto* t = dynamic_cast<KvQGUITimedPixmap*>(layer->itemAt(i));
        if (t && !t->isDeleteRequested() && t->visible) out.push_back(t);
    }
    return out;
}

}  // namespace stb::test
