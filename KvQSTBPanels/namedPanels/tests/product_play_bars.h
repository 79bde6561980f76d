#pragma once
// The product's panel factory for the live tests, keeping each request and what the last
// play bar it built started: the bar itself (null once another request came; the component
// tree deletes a closed one), and its job, file, channel and record length, which stay.
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "KvQSTBPanelFactory.h"
#include "KvQSTBVideoPanel.h"

namespace stb::test {

class ProductPlayBars : public KvQSTBPanelMaker {
public:
    KvQSTBNamedComponent* getPanel(const QString& request) override {
        requests.push_back(request);
        KvQSTBNamedComponent* panel = KvQSTBPanelFactory::getInstance()->getPanel(request);
        last = dynamic_cast<KvQSTBVideoPanel*>(panel);
        if (last) {
            lastJob = last->jobId();
            lastFile = last->file();
            lastChannel = request.split(QChar(KvQSTBPanelFactory::kSeparator)).value(2).toInt();
            lastSeconds = last->recordSeconds();
        }
        return panel;
    }
    std::vector<QString> requests;
    KvQSTBVideoPanel* last = nullptr;
    int lastJob = 0, lastChannel = 0, lastSeconds = 0;
    QString lastFile;
    std::string disk;  // the box path of the mounted disk, for the test's own use
};

}  // namespace stb::test
