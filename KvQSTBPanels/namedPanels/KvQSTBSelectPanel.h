#pragma once
// The selection pop-up: a title with an icon over one list of choices. The viewer moves
// through the rows and confirms one with OK or RIGHT; the panel publishes the confirmed
// row, counted from 1, under SELECTED_IDX and knows nothing of what the rows mean. LEFT
// closes it without a choice. Its owner (the panel proxy) sets the tag, the type (which
// picks the icon, read once when the panel is added to the tree) and one value per row,
// listens for SELECTED_IDX and closes it. GUI thread only; the widgets belong to the
// component tree.
#include <QString>
#include <QStringList>

#include <string>

#include "KvQDataProvider.h"
#include "KvQSTBProxyPanels.h"

class KvQGUILabel;
class KvQGUIListView;
class KvQGUIPanel;
class KvQGUISVGImage;

class KvQSTBSelectPanel : public KvQDataProvider, public KvQSTBSelectList, public KvQDataListenerInterface {
    Q_OBJECT
public:
    static const std::string SELECT_DESC;   // the title
    static const std::string SELECT_LIST;   // the rows, separated by ";"
    static const std::string SELECTED_IDX;  // the confirmed row from 1, after the first confirmation

    // The icon of a type: audio track, subtitle, audio output, a new USB device; empty for
    // any other type (no icon).
    static QString iconFile(int selectType);

    KvQSTBSelectPanel(QString title, QString list);
    ~KvQSTBSelectPanel() override;

    void setVisible(bool v) override;
    void clear(QPainter& p) override;
    void handleDataEvent(const std::string& name) override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleDisplayChange(QRect* r) override;
    void contextInit() override;
    void handleRemoteEvent(int) override {}
    void dataMiner() override {}
    void close() override {}

    // KvQSTBSelectList, for the proxy.
    QString listName() const override { return selectTag; }
    int listKind() const override { return selectType; }
    QStringList codeList() const override { return selectValues; }
    int currentRow() const override;
    void setListName(const QString& n) override { selectTag = n; }
    void setListKind(int kind) override { selectType = kind; }
    void setCodeList(const QStringList& codes) override { selectValues = codes; }
    void setCurrentRow(int row) override;
    void selectList() override;

    int selectType = 0;
    QString selectTag;
    QStringList selectValues;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUISVGImage* selectIcon = nullptr;
    KvQGUILabel* titleLabel = nullptr;
    KvQGUIListView* selectListView = nullptr;  // the list of choices
    bool contextBuilt = false;
};

// The product's selection maker: a selection panel for each choice.
class KvQSTBSelectPanelMaker : public KvQSTBSelectMaker {
public:
    KvQSTBSelectList* makeSelectList(const QString& title, const QString& listText) override;
};
