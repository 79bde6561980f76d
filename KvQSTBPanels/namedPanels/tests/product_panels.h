#pragma once
// The product's panel factory for the live tests, with a stand-in answering only the
// requests whose panel this build does not have yet (the play bars until they land); as
// soon as the product builds a request's panel, the product's answers it.
#include "KvQSTBPanelFactory.h"

namespace stb::test {

class ProductPanelsOr : public KvQSTBPanelMaker {
public:
    explicit ProductPanelsOr(KvQSTBPanelMaker& standIn) : standIn_(standIn) {}
    KvQSTBNamedComponent* getPanel(const QString& request) override {
        if (KvQSTBPanelFactory::builds(request)) return KvQSTBPanelFactory::getInstance()->getPanel(request);
        return standIn_.getPanel(request);
    }

private:
    KvQSTBPanelMaker& standIn_;
};

}  // namespace stb::test
