#pragma once
// The template of the named panels (request "taskEditPanel"): the frame alone, an empty
// themed panel that EXIT closes. Its own provider is the data provider of what it shows.
// GUI thread only; the component tree owns the panel and its children.
#include <string>

#include "KvQDataProvider.h"
#include "KvQSTBNamedComponent.h"

class KvQGUIPanel;

class KvQSTBTaskEdit : public KvQDataProvider, public KvQSTBNamedComponent, public KvQDataListenerInterface {
    Q_OBJECT
public:
    static const std::string PANEL_NAME;  // "select_text"

    KvQSTBTaskEdit();
    ~KvQSTBTaskEdit() override;

    // Qt's own handling (deferred deletes, queued calls): the template handles no event.
    bool event(QEvent* e) override;
    void handleRemoteEvent(int) override {}
    void dataMiner() override {}
    void close() override {}
    // EXIT closes the panel; no key is consumed.
    void handleKeyPress(QKeyEvent* e) override;
    void setVisible(bool v) override;
    void clear(QPainter& p) override;
    void draw(QPainter&) override {}
    void showPanel() override;
    void hidePanel() override;
    void handleDataEvent(const std::string&) override {}
    void handleDisplayChange(QRect*) override;
    void contextInit() override;

    KvQGUIPanel* basePanel = nullptr;
    bool contextBuilt = false;
};
