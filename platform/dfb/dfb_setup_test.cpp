/*
 * Starts DirectFB through create() and uses what comes back: the parameterised test checks the
 * screen size, passes a user event through a buffer, reads back a filled surface and measures
 * text. The other test points create() at a folder without modules and expects an error. Settings
 * travel in environment variables, so each test sets them before the call.
 */
#include "dfb/dfb_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dfb/event_wait.h"
#include "testing/box_root_test.h"

namespace {

class DfbSetup : public stb::test::BoxRootTest {};

// Both systems a PC runs: the chip's (the default) and DirectFB's own dummy one.
class DfbSetupSystems : public DfbSetup, public ::testing::WithParamInterface<const char*> {};

TEST_P(DfbSetupSystems, ScreenHasTheModeAndCarriesUserEventsSurfacesAndFonts) {
    if (*GetParam())
        ::setenv("STB_DFB_SYSTEM", GetParam(), 1);
    else
        ::unsetenv("STB_DFB_SYSTEM");
    IDirectFB* dfb = nullptr;
    ASSERT_EQ(stb::dfb::create(&dfb, {720, 576}), DFB_OK);
    EXPECT_STREQ(stb::dfb::systemName(), *GetParam() ? GetParam() : "chip");

    IDirectFBScreen* screen = nullptr;
    ASSERT_EQ(dfb->GetScreen(dfb, DSCID_PRIMARY, &screen), DFB_OK);
    int w = 0, h = 0;
    screen->GetSize(screen, &w, &h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);

    IDirectFBEventBuffer* events = nullptr;
    ASSERT_EQ(dfb->CreateEventBuffer(dfb, &events), DFB_OK);
    DFBUserEvent sent{};
    sent.clazz = DFEC_USER;
    sent.type = 123456;
    // The event carries its own address, so the later comparison shows that the pointer came
    // through unchanged.
    sent.data = &sent;
    ASSERT_EQ(events->PostEvent(events, reinterpret_cast<DFBEvent*>(&sent)), DFB_OK);
    // Waiting leaves the event in the buffer and GetEvent takes it out, so the second wait finds
    // nothing and should time out after 10 ms.
    ASSERT_EQ(stb::dfb::waitForEventWithTimeout(events, 0, 100), DFB_OK);
    DFBEvent got{};
    ASSERT_EQ(events->GetEvent(events, &got), DFB_OK);
    EXPECT_EQ(got.user.type, 123456u);
    EXPECT_EQ(got.user.data, &sent);
    EXPECT_EQ(stb::dfb::waitForEventWithTimeout(events, 0, 10), DFB_TIMEOUT);

    DFBSurfaceDescription sd{};
    sd.flags = DFBSurfaceDescriptionFlags(DSDESC_WIDTH | DSDESC_HEIGHT | DSDESC_PIXELFORMAT);
    sd.width = 64;
    sd.height = 32;
    sd.pixelformat = DSPF_ARGB;
    IDirectFBSurface* surface = nullptr;
    ASSERT_EQ(dfb->CreateSurface(dfb, &sd, &surface), DFB_OK);
    surface->SetColor(surface, 0x10, 0x20, 0x30, 0xFF);
    surface->FillRectangle(surface, 0, 0, 64, 32);
    void* data = nullptr;
    int pitch = 0;
    ASSERT_EQ(surface->Lock(surface, DSLF_READ, &data, &pitch), DFB_OK);
    // Pixel 5 of row 0 lies 20 bytes in, so pitch is not needed. ARGB has alpha in the top byte:
    // FF, 10, 20, 30 give 0xFF102030.
    EXPECT_EQ(static_cast<const unsigned*>(data)[5], 0xFF102030u);
    surface->Unlock(surface);

    DFBFontDescription fd{};
    fd.flags = DFDESC_HEIGHT;
    fd.height = 24;
    IDirectFBFont* font = nullptr;
    ASSERT_EQ(dfb->CreateFont(dfb, stb::dfb::fontFile(), &fd, &font), DFB_OK);
    int textWidth = 0;
    font->GetStringWidth(font, "Rai 1", -1, &textWidth);
    EXPECT_GT(textWidth, 20);

    // The objects go before dfb, and dfb must go too: while an instance exists, create() returns
    // it with its old mode.
    font->Release(font);
    surface->Release(surface);
    events->Release(events);
    screen->Release(screen);
    dfb->Release(dfb);
}

INSTANTIATE_TEST_SUITE_P(Systems, DfbSetupSystems, ::testing::Values("", "dummy"));

TEST_F(DfbSetup, AnUnknownSystemIsRefusedNotQuietlyReplaced) {
    // DirectFB falls back to another system module for a name it lacks; asking for ours
    // from a folder without it must fail rather than give a screen without our layers.
    const std::string empty = hostPath("/no-modules");
    ASSERT_TRUE(stb::test::writeFile(empty + "/systems/README", "no modules here\n"));
    ::setenv("STB_DFB_MODULES", empty.c_str(), 1);
    ::unsetenv("STB_DFB_SYSTEM");
    IDirectFB* dfb = nullptr;
    // The result is kept so that the variable is gone before the checks and does not reach a later
    // test.
    const DFBResult r = stb::dfb::create(&dfb, {320, 240});
    ::unsetenv("STB_DFB_MODULES");
    EXPECT_NE(r, DFB_OK);
    EXPECT_EQ(dfb, nullptr);
}

}  // namespace
