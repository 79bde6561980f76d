#pragma once
// What a viewer reads on the television now: the screen's picture through tesseract.
#include <string>

#include "screen/picture_file.h"
#include "testing/ocr.h"
#include "testing/subprocess.h"

namespace stb::test {

// The text on the screen DirectFB runs in `screenRoot`, its picture kept as the PNG file
// `png` to look at when a test fails; what went wrong in place of the text.
inline std::string readScreen(const std::string& screenRoot, const std::string& png) {
    stb::screen::PictureReader reader(screenRoot);
    stb::screen::Picture picture;
    if (reader.fetch(picture, 20000) != stb::screen::ReadResult::Ok) return "no picture from " + reader.path();
    if (!stb::screen::savePng(picture, png)) return "cannot write " + png;
    const ProcessResult read = readText(png);
    return read.exitStatus == 0 ? read.out : describe(read);
}

}  // namespace stb::test
