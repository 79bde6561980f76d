#include "testing/ocr.h"

namespace stb::test {

ProcessResult readText(const std::string& imagePath) {
    return runProcess({"tesseract", imagePath, "stdout"}, {"OMP_THREAD_LIMIT=1"}, {}, 600000);
}

}  // namespace stb::test
