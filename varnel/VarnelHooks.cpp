// The hand-written rules of the core unit's types.
#include <varnel/Varnel.h>

namespace Redundancy {

void RedundancyConfig::protocolCheck(RedundancyProtocol v) const {
  if (v == unknownProtocol) {
    Zun::throwRangeException("RedundancyConfig::protocol == RedundancyProtocol::unknownProtocol not allowed");
  }
}

}  // namespace Redundancy
