// The hand-written rule of the test unit.
#include <zuntc-test/Shapes.h>

namespace Shapes {

void Shape::sidesCheck(unsigned v) const {
  if (v == 1 || v == 2) Zun::throwRangeException("Shape::sides: no shape has 1 or 2 sides");
}

bool Shape::isPolygon() const { return sides() >= 3; }

}  // namespace Shapes
