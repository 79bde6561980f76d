#pragma once
// The text page: a title, a body that scrolls with UP, DOWN and the page keys, and two
// logos. The body is whatever a caller publishes under VALUE_LIST on the page ("No data"
// until then). GUI thread only.
#include <string>

#include "KvQSTBPanelFrame.h"

class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUISVGImage;
class KvQGUITextView;

class KvQSTBTextPage : public KvQSTBFramePanel {
    Q_OBJECT
public:
    static const std::string PANEL_NAME;  // the title
    static const std::string VALUE_LIST;  // the body
    static const char* const kDefaultTitle;

    KvQSTBTextPage();
    ~KvQSTBTextPage() override;

    KvQGUILabel* titleLabel = nullptr;
    KvQGUITextView* textView = nullptr;
    KvQGUIHorizontalBar *divBar = nullptr, *div2Bar = nullptr;
    KvQGUISVGImage* pundoIcon = nullptr;
    KvQGUISVGImage* secondIcon = nullptr;

protected:
    void buildWidgets() override;
};
