#pragma once
// Rectangles printed in test messages.
#include <ostream>

#include "ormelVideoGeometry.h"

namespace ormel::video {
inline std::ostream& operator<<(std::ostream& o, const Rect& r) {
    return o << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace ormel::video
