#pragma once
// The small views of live TV, fed by the proxy's data provider (KvQSTBInfoPanelDP): the
// extended description of a show (a framed text box), the volume bar, the mute
// indicator and the notice banner along the top edge. They decide nothing: the proxy
// shows and hides them and the provider's names carry their texts.
//
// GUI thread only. Each is built by its first contextInit (when the proxy adds it); its
// components belong to the component tree.
#include "KvQSTBProxyPanels.h"

class KvQGUILabel;
class KvQGUIPanel;
class KvQGUIProgressBar;
class KvQGUIRelativeSize;
class KvQGUISVGImage;
class KvQGUITextView;

// Shows hidden-to-visible as newly emerged and clears a hidden view's area again.
void KvQSTBSetPanelVisible(KvQShapeComponent& panel, bool on);

class KvQSTBExtInfoPanel : public KvQSTBExtInfo {
public:
    KvQSTBExtInfoPanel();
    ~KvQSTBExtInfoPanel() override;

    // The text box's geometry (taken over); the view keeps covering its parent.
    void setSize(KvQGUIRelativeSize* s) override;
    void clear(QPainter& p) override;
    void setSelected(bool s) override;
    void setVisible(bool v) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    int getRows() const override;
    void setRows(int rows) override;
    void setFrame(bool on) override;

    KvQGUITextView* textArea = nullptr;
    bool initialised = false;
    KvQGUIRelativeSize* baseGeometry = nullptr;
    KvQGUIPanel* basePanel = nullptr;
};

// The volume bar, the mute indicator and the notice banner: one shape.
class KvQSTBStripPanel : public KvQShapeComponent {
public:
    void clear(QPainter& p) override;
    void draw(QPainter&) override {}
    void setVisible(bool v) override;
    void handleDisplayChange(QRect* r) override;

    bool initialised = false;
    KvQGUIRelativeSize* baseGeometry = nullptr;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUISVGImage* image = nullptr;

protected:
    KvQSTBStripPanel();
    // Lays out, and the first time names the view and makes its base panel.
    bool beginContext(const char* viewName, KvQGUIRelativeSize* base, const char* baseName);
    KvQGUISVGImage* addImage(KvQGUIRelativeSize* size, const char* file, const char* imageName);
};

class KvQSTBSoundPanel : public KvQSTBStripPanel {
public:
    void contextInit() override;
    KvQGUIProgressBar* volumeBar = nullptr;
};

class KvQSTBMutePanel : public KvQSTBStripPanel {
public:
    void contextInit() override;
};

class KvQSTBNotifyPanel : public KvQSTBStripPanel {
public:
    void contextInit() override;
};
