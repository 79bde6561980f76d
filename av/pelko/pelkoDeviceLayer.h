#pragma once
// The device layer as the wrapper sees it: the ICE functions, ICEDVR, the DirectFB
// manager and the kit's media parser, in one place.
#include "ice/ice_audio.h"
#include "ice/ice_hardware.h"
#include "ice/ice_hdmi.h"
#include "ice/ice_media_player.h"
#include "ice/ice_scart.h"
#include "ice/ice_stc.h"
#include "ice/ice_config.h"
#include "ice/ice_video.h"
#include "ice/ice_video_windows.h"
#include "ice/directfb_manager.h"
#include "kit/phStbMediaParser.h"
#include "ice/icedvr.h"

using PelkoMediaFileInfo = phStbMediaParser_FileInfo_t;
