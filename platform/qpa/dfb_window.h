#pragma once
// A top-level window of our platform: a place on the OSD layer. Its pixels live in its
// backing store; the integration composes the visible windows onto the layer.
//
// Threads: GUI thread.
#include <QImage>
#include <qpa/qplatformwindow.h>

namespace stb::qpa {

class DfbWindow : public QPlatformWindow {
public:
    explicit DfbWindow(QWindow* window);
    ~DfbWindow() override;

    void setGeometry(const QRect& rect) override;
    void setVisible(bool visible) override;
    void setWindowState(Qt::WindowStates state) override;
    void raise() override;
    void lower() override;
    void requestActivateWindow() override;
    WId winId() const override { return id_; }

    bool shown() const { return shown_; }
    // The backing store's picture (premultiplied ARGB), set by the backing store.
    void setContent(const QImage* image) { content_ = image; }
    const QImage* content() const { return content_; }

private:
    void exposeAll();

    WId id_;
    bool shown_ = false;
    QRect normalGeometry_;
    const QImage* content_ = nullptr;
};

}  // namespace stb::qpa
