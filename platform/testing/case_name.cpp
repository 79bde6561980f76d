/*
 * Builds the name in one pass, with a flag that remembers a word break across skipped characters.
 */
#include "case_name.h"

#include <cctype>

namespace stb::test {

std::string caseName(std::string_view description) {
    std::string name;
    bool wordStart = true;
    for (const char c : description) {
        // The cctype functions are undefined for negative char values.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? char(std::toupper(u)) : c;
        wordStart = false;
    }
    return name.empty() ? "Case" : name;
}

}  // namespace stb::test
