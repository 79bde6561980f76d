#include "qpa/dfb_window.h"

#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include "qpa/dfb_integration.h"

namespace stb::qpa {

namespace {
WId nextId() {
    static WId id = 0;
    return ++id;
}
}  // namespace

DfbWindow::DfbWindow(QWindow* window) : QPlatformWindow(window), id_(nextId()) {
    QRect g = window->geometry();
    const QRect screen = DfbIntegration::instance()->screenGeometry();
    if (g.width() <= 0 || g.height() <= 0) g = screen;
    normalGeometry_ = g;
    QPlatformWindow::setGeometry(g);
    DfbIntegration::instance()->addWindow(this);
}

DfbWindow::~DfbWindow() {
    const QRect was = geometry();
    const bool wasShown = shown_;
    DfbIntegration::instance()->removeWindow(this);
    if (wasShown) DfbIntegration::instance()->compose(was);
}

void DfbWindow::setGeometry(const QRect& rect) {
    const QRect old = geometry();
    QPlatformWindow::setGeometry(rect);
    if (!(window()->windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized))) normalGeometry_ = rect;
    QWindowSystemInterface::handleGeometryChange(window(), rect);
    if (shown_) {
        DfbIntegration::instance()->compose(old.united(rect));
        exposeAll();
    }
}

void DfbWindow::setVisible(bool visible) {
    if (visible == shown_) return;
    shown_ = visible;
    if (visible) {
        requestActivateWindow();
        exposeAll();
    } else {
        QWindowSystemInterface::handleExposeEvent(window(), QRegion());
        DfbIntegration::instance()->compose(geometry());
    }
}

void DfbWindow::setWindowState(Qt::WindowStates state) {
    if (state & (Qt::WindowFullScreen | Qt::WindowMaximized))
        setGeometry(DfbIntegration::instance()->screenGeometry());
    else
        setGeometry(normalGeometry_);
}

void DfbWindow::raise() {
    DfbIntegration::instance()->raise(this);
    if (shown_) DfbIntegration::instance()->compose(geometry());
}

void DfbWindow::lower() {
    DfbIntegration::instance()->lower(this);
    if (shown_) DfbIntegration::instance()->compose(geometry());
}

void DfbWindow::requestActivateWindow() { QWindowSystemInterface::handleWindowActivated(window()); }

void DfbWindow::exposeAll() {
    QWindowSystemInterface::handleExposeEvent(window(), QRect(QPoint(), geometry().size()));
}

}  // namespace stb::qpa
