#pragma once
// The control layer's test bed: the offscreen GUI with a manual box clock (GuiTest), a
// box root with the shipped configuration database and the generated air's swept
// information database, the user list filled from it, a settings double, the channel
// selection state, and a fake core link for the control front.
#include <QString>

#include <functional>
#include <memory>

#include "KvQSTBDatabase.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "fake_link.h"
#include "gui_test_env.h"
#include "settings_double.h"

class KvSTBControlFactory;

namespace stb::test {

class ControlTest : public stb::guitest::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the control front on the fake link (the link is owned by the front).
    KvSTBControlFactory* makeFront(QObject* parent = nullptr);
    // Delivers posted events (replies) and expires due box timers.
    void pump();
    // Moves the box clock by ms in steps, expiring every timer when it is due.
    void advance(int ms);
    // Runs the event loop until done() holds; bounded only against a hang.
    bool waitFor(const std::function<bool()>& done);
    // The absolute channel of a user channel of the default list.
    int absOf(int userChannel);

    KvQSTBSystem system;
    SettingsDouble settings;
    KvQSTBDatabase* db = nullptr;
    std::unique_ptr<KvQSTBTunerState> tuner;
    FakeLink* link = nullptr;  // owned by the front
    KvSTBControlFactory* front = nullptr;
};

}  // namespace stb::test
