#pragma once
// The version page: ten rows of a caption and a value (the running kernel, Qt and SQLite
// releases, the software's fixed releases and hardware type, and the production date,
// build date and serial number from the environment), a logo and the maker's notice.
// All values are read when the page is made. GUI thread only.
#include <QString>

#include <string>

#include "KvQSTBPanelFrame.h"

class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIListView;
class KvQGUISVGImage;

class KvQSTBVersionInfo : public KvQSTBFramePanel {
    Q_OBJECT
public:
    static const std::string PANEL_NAME;    // the title (language item 5)
    static const std::string ITEM_LIST;     // the captions, separated by ";"
    static const std::string VERSION_LIST;  // the values in the captions' order
    static const std::string COPY_NOTICE;   // two lines

    // The date text of an environment variable holding seconds since 1970 (UTC): local
    // time as "dd/MM/yyyy hh:mm"; unset or not a number reads as 0.
    static QString dateText(const char* variable);

    KvQSTBVersionInfo();

    KvQGUILabel* titleLabel = nullptr;
    KvQGUIHorizontalBar *divBar = nullptr, *div2Bar = nullptr;
    KvQGUIListView* itemList = nullptr;
    KvQGUIListView* versionList = nullptr;
    KvQGUISVGImage* kvgIcon = nullptr;
    KvQGUILabel* noticeLabel = nullptr;
    QString producedText;
    QString serialNumber;

protected:
    void buildWidgets() override;
};
