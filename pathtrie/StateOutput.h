// pathtrie/StateOutput.h - a path-trie state written into a stream, as the
// unit's trace messages show it.
//
//   std::ostringstream os;
//   os << state.ptr();   // " typename: T flags: rx"
#pragma once

#include <pathtrie/PathTrie.h>

#include <ostream>

namespace Hul {

// Writes " typename: ", the type name, " flags: " and the flag text; state must not be null.
PATHTRIE_EXPORT std::ostream& operator<<(std::ostream& os, PathTrieState* state);

}  // namespace Hul
