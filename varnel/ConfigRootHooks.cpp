// The configuration root's hand-written operation.
#include <varnel/ConfigRoot.h>

namespace Varnel {

// Every configuration root holds a trie named "root": kept when it already has that name, else made anew.
void ConfigRoot::handleInitialized() {
  rootTrieIs(Zun::Name("root"));
  rootsCompleteIs(false);
  initializedIs(true);
}

}  // namespace Varnel
