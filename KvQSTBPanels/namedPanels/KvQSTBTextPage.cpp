/*
 * Lays out a page of scrolling text under a title, with two logos at the bottom. The constructor
 * publishes only the default title, and buildWidgets ties the title label and the text view to
 * their keys in the page's provider. A caller therefore changes what is shown by publishing a
 * value, without touching the widgets.
 */
#include "KvQSTBTextPage.h"

#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQGUITextView.h"

const std::string KvQSTBTextPage::PANEL_NAME = "panel_name";
const std::string KvQSTBTextPage::VALUE_LIST = "value_list";
const char* const KvQSTBTextPage::kDefaultTitle = "Information";

namespace {
KvQGUIRelativeSize* at(float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); }
}  // namespace

KvQSTBTextPage::KvQSTBTextPage() : KvQSTBFramePanel(0.05f, 0.1f, 0.9f, 0.75f) {
    basePanelName = QStringLiteral("KvQSTBTextPage-basePanel:SimplePanel");
    setDataByName(PANEL_NAME, kDefaultTitle);
}

// The text view is taken off its key before the provider goes; it is null when the page was never
// built.
KvQSTBTextPage::~KvQSTBTextPage() {
    if (textView) removeDataListener(VALUE_LIST, textView);
}

// Positions are fractions of the base panel. The body runs from 0.1 to 0.75, the lower bar lies at
// 0.79 and the logos start at 0.8, so a taller body has to move all of these.
void KvQSTBTextPage::buildWidgets() {
    QString n = QStringLiteral("pundoIcon:KvQGUISVGImage");
    pundoIcon = new KvQGUISVGImage(at(0.0f, 0.8f, 0.4f, 0.2f), QStringLiteral("/opt/zad/bin/pundo.svg"),
                                   KvQGUISVGImage::Stretch);
    pundoIcon->setName(n);
    basePanel->addItem(pundoIcon);
    pundoIcon->setVisible(true);
    pundoIcon->setDirty();
    n = QStringLiteral("conaxIcon:KvQGUISVGImage");
    secondIcon = new KvQGUISVGImage(at(0.4f, 0.8f, 0.4f, 0.2f), QStringLiteral("/opt/zad/bin/conax.svg"),
                                    KvQGUISVGImage::Stretch);
    secondIcon->setName(n);
    basePanel->addItem(secondIcon);
    secondIcon->setVisible(true);
    secondIcon->setDirty();

    titleLabel = new KvQGUILabel(PANEL_NAME, at(0.0f, 0.01f, 1.0f, 0.06f), 1, 30);
    basePanel->addItem(titleLabel);
    addDataListener(PANEL_NAME, titleLabel);

    textView = new KvQGUITextView(VALUE_LIST, at(0.0f, 0.1f, 1.0f, 0.65f), 12, 64, false);
    n = QStringLiteral("textpage:KvQGUITextView");
    textView->setName(n);
    basePanel->addItem(textView);
    addDataListener(VALUE_LIST, textView);
    // The view has to be enabled and selected here, as it is the one widget on the page that takes
    // the scroll keys.
    textView->setEnabled(true);
    textView->setSelected(true);

    const int margin = basePanel->getContextXMargin();
    divBar = new KvQGUIHorizontalBar(at(0.0f, 0.08f, 0.4419f, 0.005f), margin);
    n = QStringLiteral("KvQSTBTextPage-divBar:KvQGUIHorizontalBar");
    divBar->setName(n);
    basePanel->addItem(divBar);
    divBar->setDirty();
    div2Bar = new KvQGUIHorizontalBar(at(0.0f, 0.79f, 0.619f, 0.005f), margin);
    n = QStringLiteral("KvQSTBTextPage-divBar2:KvQGUIHorizontalBar");
    div2Bar->setName(n);
    basePanel->addItem(div2Bar);
    div2Bar->setDirty();
}
