#pragma once
// The one box root: every absolute box path ("/tmp/dvb_info.db", "/dev/fb0", ...) is
// resolved through here. On the box STB_ROOT is unset (or "/") and paths are unchanged;
// on a PC it names a folder that stands for the box's file system.
//
// Thread safety: root() reads the environment on every call; set STB_ROOT before
// starting threads (tests do it in their fixture).

#include <string>
#include <string_view>

namespace stb::boxroot {

// The folder that stands for "/": STB_ROOT without trailing slashes, or "/".
std::string root();

// True when no root is set, i.e. box paths are used as they are.
bool onBox();

// Maps a box path to the host path. Absolute paths get the root in front; relative
// paths are returned unchanged.
std::string path(std::string_view boxPath);

// Folders a fresh box has. lay() creates them under dir (which it creates too).
// Returns false, with errno set, when a folder cannot be made.
bool lay(const std::string& dir);

// The source the chip's video providers are made on for the decoder feed (what adapter 1's
// dvr0 and its DMX_OUT_DECODER filters deliver). DirectFB opens a provider's source itself,
// so off the box a small plain file stands there; the device port does not take it for a
// real device node. lay() makes it; layDecoderFeedSource() makes it alone.
inline constexpr const char* kDecoderFeedSource = "/dev/dvb/adapter1/demux0";
bool layDecoderFeedSource(const std::string& dir);

// The standard folders, box-absolute ("/tmp", "/dvbfiles", ...).
const char* const* standardFolders();

}  // namespace stb::boxroot
