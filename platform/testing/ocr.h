#pragma once
// Text read back from a picture, as a viewer would read it off the television: Debian's
// tesseract on a PNG the test saved.
#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace stb::test {

// tesseract's reading of the image file (its standard output in `out`). It runs on one
// thread, since its OpenMP threads crawl on a loaded machine, under a bound that only
// catches a hang. `options` go after the output name (e.g. "--psm", "7" for one line).
ProcessResult readText(const std::string& imagePath, const std::vector<std::string>& options = {});

}  // namespace stb::test
