#pragma once
// The debug export of the panel proxy: asks the viewer for an issue description on the
// soft keyboard, then writes a folder "dbg_<yyMMdd_hhmm>" in "_ormelDebuggerit" of the USB
// disk with the integrity report and a copy of each of the three databases, the
// description and the system log.
//
// Safety: the USB path and the description never pass through a shell (the integrity
// check is sqlite3 run with an argument vector, copies are made in-process); every file is
// written into the disk's own folder, reached without following a link and renamed into
// place (KvQSTBDebugCopy), so a link on the disk cannot lead a write into the box; and the
// configuration database's copy carries no PIN: the parental PIN setting's value and the
// users' passwords are blanked in a copy in memory, which is rebuilt so no freed page
// keeps the old text, before it is written out.
//
// GUI thread only; the export blocks it from the description's answer to its end, as on
// the box. The proxy owns the object and turns its signals into its own calls.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class KvQSTBDebugExport : public QObject {
    Q_OBJECT
public:
    static constexpr int kOkAction = 1;
    static constexpr int kBackAction = 10;

    explicit KvQSTBDebugExport(QObject* parent = nullptr);

    // Where the disk is mounted (the settings object's mountedUSB, a box path) and the
    // channel to return to (the tuner state's current absolute channel).
    void setMountedUSB(std::function<QString()> f) { mountedUSB_ = std::move(f); }
    void setCurrentChannel(std::function<int()> f) { currentChannel_ = std::move(f); }

    void handleDebugExport();
    // The folder on the disk that holds the exports.
    static constexpr const char* kBaseFolder = "_ormelDebuggerit";
    // The box path of the folder an export now would write.
    QString exportFolder() const;
    // Its name: "dbg_" and the box clock's local time as yyMMdd_hhmm.
    static QString folderName();

public slots:
    void debugTitleInput(QString input, int actionId);

signals:
    // The control front's channel change, with the proxy as sender.
    void tunerChangeMainScreenChannel(int channel);
    void globalNotifyMessage(const QString& text);
    void notifyHide();
    // Opens the soft keyboard (with the settings object's key layout); its one answer goes
    // to debugTitleInput.
    void showInputPanel(const QString& helpText, const QString& defaultText, const QString& pattern, int okAction,
                        int backAction, int timeoutMs, int timeoutAction);

private:
    void runExport(const QString& input);
    void pin(const QString& text) { emit globalNotifyMessage(text); }

    std::function<QString()> mountedUSB_;
    std::function<int()> currentChannel_;
};
