/*
 * Fills ten caption and value rows, a title and a notice, then lays them out beside a logo. The
 * constructor collects each value once and stores the texts under data names. buildWidgets later
 * creates the labels and lists and registers them as listeners on those names, so the widgets hold
 * no values of their own. Captions and values travel as two separate lists joined by semicolons,
 * and only their order ties a value to its caption.
 */
#include "KvQSTBVersionInfo.h"

#include <sys/utsname.h>

#include <QDateTime>
#include <QtGlobal>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>

#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQSTBDatabase.h"

const std::string KvQSTBVersionInfo::PANEL_NAME = "select_text";
const std::string KvQSTBVersionInfo::ITEM_LIST = "item_list";
const std::string KvQSTBVersionInfo::VERSION_LIST = "version_list";
const std::string KvQSTBVersionInfo::COPY_NOTICE = "copy_notice";

namespace {

constexpr int kTitleItem = 5;

QString kernelRelease() {
    struct utsname u {};
    // A failed call gives a null string, which still takes its place in the joined values, so the
    // rows below keep their captions.
    if (uname(&u) != 0) return QString();
    return QString::fromLocal8Bit(u.release);
}

// Makes a new size object per call, so no two widgets share one.
KvQGUIRelativeSize* at(float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); }

}  // namespace

QString KvQSTBVersionInfo::dateText(const char* variable) {
    const QString text = QString::fromLocal8Bit(qgetenv(variable));
    bool ok = false;
    // An unset variable reads as empty text, which is not a number, so ok stays false and the
    // result is the start of 1970 in local time. Otherwise only the low 32 bits count: 4294967296
    // reads as 0, and -1 as 4294967295.
    const qlonglong n = text.toLongLong(&ok, 10);
    // A count of seconds held in 32 bits, as the box's loader writes it.
    const uint32_t seconds = ok ? uint32_t(uint64_t(n)) : 0u;
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::LocalTime).toString(QStringLiteral("dd/MM/yyyy hh:mm"));
}

KvQSTBVersionInfo::KvQSTBVersionInfo() : KvQSTBFramePanel(0.05f, 0.1f, 0.9f, 0.8f) {
    basePanelName = QStringLiteral("versionInfo-basePanel:SimplePanel");
    setDataByName(PANEL_NAME, KvQSTBDatabase::getInstance()->getLangItemById(kTitleItem));
    producedText = dateText("MFDATE");
    serialNumber = QString::fromLocal8Bit(qgetenv("SERIAL_NR"));
    const QString built = dateText("FS_BUILD");
    // The ten captions must stay in the order of the ten values below: "Produced" is the eighth
    // here and producedText the eighth there. A row added to one list needs its partner at the
    // same place in the other.
    setDataByName(ITEM_LIST,
                  "Linux kernel;STB software;Ormel Group GUI;Qt version;SQLite version;Hardware type;USB media "
                  "support;Produced;Built;Serial");
    const QStringList values = {kernelRelease(),
                                QStringLiteral("ZAD PR15"),
                                QStringLiteral("1.4.0"),
                                QString::fromLatin1(qVersion()),
                                QString::fromLatin1(sqlite3_libversion()),
                                QStringLiteral("ZAD ZX8735"),
                                QStringLiteral("1.0.0"),
                                producedText,
                                built,
                                serialNumber};
    setDataByName(VERSION_LIST, values.join(QLatin1Char(';')));
    setDataByName(COPY_NOTICE, "Ormel Group receiver software.\nAll rights reserved.");
}

void KvQSTBVersionInfo::buildWidgets() {
    QString n = QStringLiteral("versionInfo-kvgIcon:KvQGUISVGImage");
    kvgIcon = new KvQGUISVGImage(at(0.0f, 0.74f, 0.23f, 0.23f), QStringLiteral("/opt/zad/bin/kvg.svg"),
                                 KvQGUISVGImage::FillHeight);
    kvgIcon->setName(n);
    basePanel->addItem(kvgIcon);
    kvgIcon->setVisible(true);
    kvgIcon->setDirty();

    titleLabel = new KvQGUILabel(PANEL_NAME, at(0.0f, 0.01f, 1.0f, 0.06f), 1, 30);
    basePanel->addItem(titleLabel);
    addDataListener(PANEL_NAME, titleLabel);

    // Both lists start at 0.12, are 0.58 high and take the same row arguments, which keeps each
    // value level with its caption. Change them together.
    itemList = new KvQGUIListView(ITEM_LIST, at(0.0f, 0.12f, 0.54f, 0.58f), 10, 20, false);
    itemList->setNoSelection(true);
    basePanel->addItem(itemList);
    addDataListener(ITEM_LIST, itemList);

    versionList = new KvQGUIListView(VERSION_LIST, at(0.54f, 0.12f, 0.42f, 0.58f), 10, 20, false);
    versionList->setFlags(Qt::AlignRight);
    versionList->setNoSelection(true);
    basePanel->addItem(versionList);
    addDataListener(VERSION_LIST, versionList);

    noticeLabel = new KvQGUILabel(COPY_NOTICE, at(0.24f, 0.8f, 0.75f, 0.12f), 2, 30);
    basePanel->addItem(noticeLabel);
    addDataListener(COPY_NOTICE, noticeLabel);
    noticeLabel->setVisible(true);
    noticeLabel->setDirty();

    // Both bars take the base panel's own margin, so basePanel must exist before this point.
    const int margin = basePanel->getContextXMargin();
    divBar = new KvQGUIHorizontalBar(at(0.0f, 0.08f, 0.4419f, 0.005f), margin);
    n = QStringLiteral("versionInfo-divBar:KvQGUIHorizontalBar");
    divBar->setName(n);
    basePanel->addItem(divBar);
    divBar->setDirty();
    div2Bar = new KvQGUIHorizontalBar(at(0.0f, 0.72f, 0.619f, 0.005f), margin);
    n = QStringLiteral("versionInfo-div2Bar:KvQGUIHorizontalBar");
    div2Bar->setName(n);
    basePanel->addItem(div2Bar);
    div2Bar->setDirty();
}
