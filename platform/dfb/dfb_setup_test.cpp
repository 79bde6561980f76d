#include "dfb/dfb_setup.h"

#include <gtest/gtest.h>

#include "testing/box_root_test.h"

namespace {

class DfbSetup : public stb::test::BoxRootTest {};

TEST_F(DfbSetup, DummyScreenHasTheModeAndCarriesUserEventsSurfacesAndFonts) {
    IDirectFB* dfb = nullptr;
    ASSERT_EQ(stb::dfb::create(&dfb, {720, 576}), DFB_OK);
    EXPECT_STREQ(stb::dfb::systemName(), "dummy");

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
    sent.data = &sent;
    ASSERT_EQ(events->PostEvent(events, reinterpret_cast<DFBEvent*>(&sent)), DFB_OK);
    ASSERT_EQ(events->WaitForEventWithTimeout(events, 0, 100), DFB_OK);
    DFBEvent got{};
    ASSERT_EQ(events->GetEvent(events, &got), DFB_OK);
    EXPECT_EQ(got.user.type, 123456u);
    EXPECT_EQ(got.user.data, &sent);
    EXPECT_EQ(events->WaitForEventWithTimeout(events, 0, 10), DFB_TIMEOUT);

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

    font->Release(font);
    surface->Release(surface);
    events->Release(events);
    screen->Release(screen);
    dfb->Release(dfb);
}

}  // namespace
