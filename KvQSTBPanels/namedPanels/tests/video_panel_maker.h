#pragma once
// The panel factory's play-bar rows for the tests, as the product's factory has them:
// "videoPanelTimeshift", "videoPanelTimeshiftPause", "videoPanelRecord",
// "videoPanelPlayback" and "videoPanelMusic" (fields separated by 0x0C; a missing field
// is empty, a number field that is no number 0). Any other request gets no panel.
#include <QString>
#include <QStringList>

#include <vector>

#include "KvQSTBProxyPanels.h"
#include "KvQSTBVideoPanel.h"

namespace stb::test {

class VideoPanelMaker : public KvQSTBPanelMaker {
public:
    KvQSTBNamedComponent* getPanel(const QString& request) override {
        requests.push_back(request);
        const QStringList f = request.split(QChar(0x0C));
        const QString kind = f.value(0);
        const auto number = [&f](int i) { return f.value(i).toInt(); };
        using B = KvQSTBVideoPanel;
        if (kind == QLatin1String("videoPanelTimeshift"))
            return new B(B::TimeshiftPanel, B::MediaPlaying, f.value(1), number(2), 0, QString());
        if (kind == QLatin1String("videoPanelTimeshiftPause"))
            return new B(B::TimeshiftPanel, B::MediaPaused, f.value(1), number(2), 0, QString());
        if (kind == QLatin1String("videoPanelRecord"))
            return new B(B::RecordPanel, B::MediaPlaying, f.value(1), number(2), number(4), QString());
        if (kind == QLatin1String("videoPanelPlayback"))
            return new B(B::PlaybackPanel, B::MediaPlaying, f.value(1), 0, 0, f.value(2));
        if (kind == QLatin1String("videoPanelMusic"))
            return new B(B::MusicPanel, B::MediaPlaying, f.value(1), 0, 0, f.value(2));
        return nullptr;
    }
    std::vector<QString> requests;
};

}  // namespace stb::test
