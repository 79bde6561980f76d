#pragma once
// What the GUI framework needs of the settings object (KvQSTBSystem, through its
// adapter KvQSTBSystemAccess) and the control front (KvSTBControlFactory) of the control
// layer. The product's wiring (KvQSTBWiring) registers the settings object's hooks and
// withdraws them; the front registers its own while it lives. Until then the framework
// does without them (no opacity is applied, an exit request only ends the event loop).
// GUI thread only.

class KvQGUISettingsHooks {
public:
    virtual ~KvQGUISettingsHooks() = default;
    // The OSD transparency level (selected-value index of "OSDTransparency").
    virtual int osdTransparency() = 0;
    // Ends the application with the code (KvQSTBSystem::systemExit).
    virtual void systemExit(int code) = 0;
};

class KvQGUIControlHooks {
public:
    virtual ~KvQGUIControlHooks() = default;
    // Turns an OSD transparency level into an alpha and applies it (tunerSetOpacity).
    virtual void tunerSetOpacity(int level) = 0;
};

namespace KvQGUIHost {
// Registration points; null withdraws. Not owned.
void setSettings(KvQGUISettingsHooks* s);
void setControl(KvQGUIControlHooks* c);
KvQGUISettingsHooks* settings();
KvQGUIControlHooks* control();
// systemExit on the settings object, or, without one, QCoreApplication::exit(code).
void systemExit(int code);
}  // namespace KvQGUIHost
