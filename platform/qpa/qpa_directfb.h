#pragma once
// The GUI's IDirectFB, for the core: on the box the GUI hands its DirectFB instance to
// the core, and on our Qt platform plugin ("stbdfb") the same instance is the plugin's.
//
// Threads: call from the GUI thread after the QGuiApplication exists.
#include <directfb.h>

namespace stb::qpa {

// The plugin's platform name (QT_QPA_PLATFORM=stbdfb).
constexpr const char* kPlatformName = "stbdfb";
// The native resource names the plugin answers (QPlatformNativeInterface::
// nativeResourceForIntegration): the IDirectFB instance and the OSD layer.
constexpr const char* kResourceDirectFB = "idirectfb";
constexpr const char* kResourceOsdLayer = "osdlayer";

// Off the box, makes the QApplication about to be created use our plugin (unless
// QT_QPA_PLATFORM says otherwise, "offscreen" say): sets QT_QPA_PLATFORM_PLUGIN_PATH to the
// build's plugin folder and QT_QPA_PLATFORM to kPlatformName when they are unset. Call it
// before the QApplication exists, before other threads start (it sets the environment).
void selectPlatform();

// The GUI's IDirectFB (borrowed: the plugin keeps it for the application's life), or null
// when the application does not run on our plugin.
IDirectFB* guiDirectFB();
// Its OSD layer (layer 0), or null.
IDirectFBDisplayLayer* guiOsdLayer();

}  // namespace stb::qpa
