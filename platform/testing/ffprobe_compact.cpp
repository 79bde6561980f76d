/*
 * Splits the line at its bars and each piece at its first equals sign, so a value may contain
 * another.
 */
#include "testing/ffprobe_compact.h"

#include <sstream>

namespace stb::test {

std::map<std::string, std::string> compactFields(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
        const size_t eq = field.find('=');
        // "pos=" has its sign at 3 and size 4, so it is skipped as empty.
        if (eq == std::string::npos || eq + 1 >= field.size()) continue;
        const std::string value = field.substr(eq + 1);
        if (value != "N/A") out[field.substr(0, eq)] = value;
    }
    return out;
}

}  // namespace stb::test
