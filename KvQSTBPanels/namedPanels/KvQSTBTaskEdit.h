#pragma once
// The template of the named panels (request "taskEditPanel"): the frame alone, an empty
// themed panel that EXIT closes. Its own provider is the data provider of what it shows.
// GUI thread only; the component tree owns the panel and its children.
#include <string>

#include "KvQSTBPanelFrame.h"

class KvQSTBTaskEdit : public KvQSTBFramePanel {
    Q_OBJECT
public:
    static const std::string PANEL_NAME;  // "select_text"

    KvQSTBTaskEdit();
    ~KvQSTBTaskEdit() override;

    // EXIT closes the panel and brings the menu's base panel back; no key is consumed,
    // LEFT is left alone.
    void handleKeyPress(QKeyEvent* e) override;
};
