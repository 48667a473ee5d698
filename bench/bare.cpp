/*
 * Gives the setter benchmarks a compare-and-store that their loops cannot inline.
 */
#include "bare.h"

namespace bare {

void Entity::masterIs(bool v) {
  if (master == v) return;
  master = v;
}

}  // namespace bare
