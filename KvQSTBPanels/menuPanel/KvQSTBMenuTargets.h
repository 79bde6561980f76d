#pragma once
// The target items of the main menu: a menu row whose target opens a page in place of the
// menu: the installation panel for a full or an additive scan, the signal information
// page, or a named panel that the panel factory builds from the target (":" in a target
// stands for the request's field separator). The main menu's provider calls open() for
// an item that passed the PIN gate, after marking its view's sub-page open, so that the
// page's LEFT returns to the same level. GUI thread only.
#include <QString>

class KvQSTBProxy;

// What the installation panel offers the menu: the scan's add mode and its showing.
class KvQSTBInstallPage {
public:
    virtual ~KvQSTBInstallPage() = default;
    // 0: the scan clears the channel tables and the user's list first; 1: it keeps them.
    virtual void setAddMode(int addMode) = 0;
    virtual int addMode() const { return 0; }
    virtual void panelShow() = 0;
};

namespace KvQSTBMenuTargets {

// The menu's own targets.
constexpr const char* kInstall = "installPanel";
constexpr const char* kAutomaticSearch = "automaticSearchPanel";
constexpr const char* kSignal = "signalPanel";

// The factory's request for a target.
QString requestOf(const QString& targetName);

// Opens the target's page. True when a page opened (the menu is hidden); false when
// nothing came of it (the menu stays; the please-wait notice is taken down and a target
// the factory does not build is logged by name).
bool open(KvQSTBProxy& proxy, const QString& targetName);

}  // namespace KvQSTBMenuTargets
