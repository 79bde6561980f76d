#pragma once
// stb-screen --play: this process becomes the box (DirectFB on the chip system under the
// given root), feeds a stream file into adapter 1's decoder feed, plays it with a video
// provider on the main video layer and takes the composed picture at a stream time.
#include <string>

#include "screen/compose.h"

namespace stb::screentool {

// Returns the exit status: 0 with the picture, 1 failure, 3 no video provider; messages
// on stderr.
int playAndShoot(const std::string& root, const std::string& stream, int program, double at,
                 stb::screen::Picture& picture);

}  // namespace stb::screentool
