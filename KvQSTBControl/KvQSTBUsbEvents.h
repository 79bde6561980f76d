#pragma once
// The USB storage events of the panel proxy: a watcher on the automounter's notice folder
// "/media/automount_info/media" runs usbMountEvent on every change, which runs the USB
// check and tells the proxy, through the signals named after its calls, what to show and
// close. Also the media select panel's list and the request each of its rows makes.
//
// GUI thread only. The proxy owns the object (Qt parent). The USB check is the settings
// object's, which keeps the USB state (the mounted disk, whether one is present and
// writable): by default KvQSTBSystem::runTime's smartUSBMount, or what setCheck gives (the
// proxy's settings calls); this object keeps none of it.
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <functional>

class KvQSTBUsbEvents : public QObject {
    Q_OBJECT
public:
    static constexpr int kMediaSelectKind = 3;

    explicit KvQSTBUsbEvents(QObject* parent = nullptr);

    // The check that answers 1 (new disk), 0 (same disk) or -1 (none).
    void setCheck(std::function<int()> check) { check_ = std::move(check); }
    QFileSystemWatcher& usbWatcher() { return watcher_; }

    // The media select panel's rows joined by ";" (items 231, 233, 232, 234) and its title
    // (item 275: 168, "All files", titles the browser's view of every file).
    static QString mediaSelectList();
    static QString mediaSelectTitle();
    // The named-panel request of a chosen row: "USBFilePanel" 0x0C and the browser's view;
    // empty for a row outside 0 to 3.
    static QString mediaSelectRequest(int row);

public slots:
    void usbMountEvent();

signals:
    // handleNotifyMessage of the proxy: a notice text for that many milliseconds.
    void handleNotifyMessage(const QString& text, int ms);
    // A new disk: open the media select panel (it toggles off when already visible).
    void showMediaSelectPanel();
    // No disk: close the media select panel when the proxy holds one of kind 3.
    void selectHide();
    // Every event: a visible main menu reloads its data (its provider's dataMiner).
    void menuDataMiner();
    // Every event: the USB browser ("KvQSTBUsbMedia"), when it is the named panel, closes.
    void namedPanelHide();

private:
    QFileSystemWatcher watcher_;
    std::function<int()> check_;
};
