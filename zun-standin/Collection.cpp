// The collections' framework-owned members.
#include <Zun/Collection>

namespace Zun {

BaseCollection::~BaseCollection() = default;

}  // namespace Zun
