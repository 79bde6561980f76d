/*
 * Names "stdout" as tesseract's output, so the text comes back in the process result and no file
 * is written.
 */
#include "testing/ocr.h"

namespace stb::test {

ProcessResult readText(const std::string& imagePath, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"tesseract", imagePath, "stdout"};
    argv.insert(argv.end(), options.begin(), options.end());
    return runProcess(argv, {"OMP_THREAD_LIMIT=1"}, {}, 600000);
}

}  // namespace stb::test
