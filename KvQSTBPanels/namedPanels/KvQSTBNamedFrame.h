#pragma once
// What every named panel does alike: its place relative to its parent, how it shows,
// hides and emerges, and its ways back to the main menu. The panels call these from
// their own operations. GUI thread only; nothing here owns anything.
class KvQShapeComponent;
class KvQSTBNamedComponent;
class KvQSTBProxy;
class QRect;

namespace KvQSTBNamedFrame {

// The panel proxy the settings object holds, null before it exists.
KvQSTBProxy* proxy();
// Lays the panel out from its parent's bounding rectangle (the rectangle a caller passes
// is not used): the reference point, content and bounding rectangle.
void place(KvQShapeComponent& panel);
// The flags of showing (skip the clear once when emerging) and hiding (erase the area at
// the next clear pass, also when already hidden); a repaint is marked.
void setVisible(KvQShapeComponent& panel, bool v);
// Shown, enabled and repainted; hidden, disabled and the tree repainted.
void showPanel(KvQSTBNamedComponent& panel);
void hidePanel(KvQSTBNamedComponent& panel);
// EXIT: the panel hides and disables itself and the main menu's base panel is shown
// and enabled again (the menu view itself stays hidden).
void exitToMenu(KvQSTBNamedComponent& panel);
// Whether the main menu waits to come back after a page it opened.
bool menuWaits();
// LEFT back to the waiting menu: the key goes no further, the menu is shown again and
// the panel hides. False (nothing done) when the menu does not wait.
bool returnToMenu(KvQSTBNamedComponent& panel);

}  // namespace KvQSTBNamedFrame
