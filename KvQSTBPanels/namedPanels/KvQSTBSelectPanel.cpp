/*
 * Shows a titled list of choices as a pop-up and passes the confirmed row on. The constructor
 * publishes title and rows in the panel's own provider, and contextInit later builds the widgets
 * that listen for them. A confirmation travels from the list through handleDataEvent to
 * SELECTED_IDX, where the owner picks it up, while LEFT asks the proxy to hide the pop-up. The row
 * accessors work on the list widget, so they take effect only after contextInit.
 */
#include "KvQSTBSelectPanel.h"

#include <QKeyEvent>

#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQKeys.h"
#include "KvQSTBPanelFrame.h"
#include "KvQSTBProxy.h"

const std::string KvQSTBSelectPanel::SELECT_DESC = "select_text";
const std::string KvQSTBSelectPanel::SELECT_LIST = "select_list";
// The key is the interface's own, so an owner that knows only KvQSTBSelectList can listen for it.
const std::string KvQSTBSelectPanel::SELECTED_IDX = KvQSTBSelectList::SELECTED_IDX;

namespace {
// Left, top, single line.
constexpr int kRowFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
}  // namespace

// Type 1 gives multi_sub.svg; -1 or 4 lies outside the table and gives an empty string, on which
// contextInit leaves the icon out. A further type needs a new entry and a higher bound.
QString KvQSTBSelectPanel::iconFile(int selectType) {
    static const char* const icons[] = {"/opt/zad/bin/multi_audio.svg", "/opt/zad/bin/multi_sub.svg",
                                        "/opt/zad/bin/audio_channel.svg", "/opt/zad/bin/usb_icon.svg"};
    if (selectType < 0 || selectType > 3) return QString();
    return QString::fromLatin1(icons[selectType]);
}

KvQSTBSelectPanel::KvQSTBSelectPanel(QString title, QString list) {
    name = QStringLiteral("PanelSELECT");
    // The owner reads SELECTED_IDX through the component before the panel has a parent.
    setDataProvider(this);
    setDataByName(SELECT_DESC, title);
    setDataByName(SELECT_LIST, list);
    visible = false;
}

KvQSTBSelectPanel::~KvQSTBSelectPanel() = default;

void KvQSTBSelectPanel::setVisible(bool v) { KvQSTBPanelFrame::setVisible(*this, v); }

void KvQSTBSelectPanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

void KvQSTBSelectPanel::handleDisplayChange(QRect*) { KvQSTBPanelFrame::layout(*this); }

void KvQSTBSelectPanel::contextInit() {
    handleDisplayChange(nullptr);
    // The layout above is redone on each call, but a second build would add every widget and
    // listener twice.
    if (contextBuilt) return;
    setDataProvider(this);
    backgroundColor = parentBackground();

    basePanel = new KvQGUIPanel(new KvQGUIRelativeSize(0.05f, 0.095f, 0.45f, 0.44f));
    QString n = QStringLiteral("select-basePanel:KvQGUIPanel");
    basePanel->setName(n);
    addItem(basePanel);

    titleLabel = new KvQGUILabel(SELECT_DESC, new KvQGUIRelativeSize(0.12f, 0.0f, 0.88f, 0.12f), 1, 20);
    n = QStringLiteral("select-panelName:KvQGUILabel");
    titleLabel->setName(n);
    basePanel->addItem(titleLabel);

    selectListView = new KvQGUIListView(SELECT_LIST, new KvQGUIRelativeSize(0.0f, 0.21f, 1.0f, 0.75f), 6, 20, false);
    n = QStringLiteral("select-selectList:KvQGUIListView");
    selectListView->setName(n);
    basePanel->addItem(selectListView);

    addDataListener(SELECT_DESC, titleLabel);
    addDataListener(SELECT_LIST, selectListView);
    selectListView->setFlags(kRowFlags);
    selectListView->selectOnRight = true;
    selectListView->setSelected(true);
    // The list publishes its confirmed row in its own provider, not in the panel's, so the panel
    // has to listen there.
    selectListView->addDataListener(KvQGUIListView::ITEM_SELECTED_IDX, this);

    const QString icon = iconFile(selectType);
    if (!icon.isEmpty()) {
        selectIcon = new KvQGUISVGImage(new KvQGUIRelativeSize(0.0f, 0.0f, 0.12f, 0.12f), icon,
                                        KvQGUISVGImage::FillHeight);
        basePanel->addItem(selectIcon);
        selectIcon->setVisible(true);
    }
    contextBuilt = true;
}

void KvQSTBSelectPanel::handleDataEvent(const std::string& n) {
    if (n != KvQGUIListView::ITEM_SELECTED_IDX || !selectListView) return;
    // Copied before it is published, because the list's own value need not outlive what the owner
    // does in response.
    const QString row = *selectListView->getDataByName(KvQGUIListView::ITEM_SELECTED_IDX);
    setDataByName(SELECTED_IDX, row);  // the owner acts here, and may close the panel
    consumeCurrentKeyEvent();
}

void KvQSTBSelectPanel::handleKeyPress(QKeyEvent* e) {
    if (e->key() != KvQKey::CURSOR_LEFT || !selectListView || !selectListView->isSelected()) return;
    // Consumed before the proxy is called, so nothing touches this panel once it may have been
    // closed.
    consumeCurrentKeyEvent();
    if (KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy()) proxy->selectHide();
}

int KvQSTBSelectPanel::currentRow() const { return selectListView ? selectListView->getDataIndex() : 0; }

// Without a list the row is dropped, not remembered, so a preselected row has to be set after the
// panel is built.
void KvQSTBSelectPanel::setCurrentRow(int row) {
    if (selectListView) selectListView->setDataIndex(row);
}

void KvQSTBSelectPanel::selectList() {
    if (selectListView) selectListView->setSelected(true);
}

// The caller gets a panel without a parent and should set its kind before adding it to the tree,
// since the icon is chosen during the build.
KvQSTBSelectList* KvQSTBSelectPanelMaker::makeSelectList(const QString& title, const QString& listText) {
    return new KvQSTBSelectPanel(title, listText);
}
