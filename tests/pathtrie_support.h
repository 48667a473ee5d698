// Helpers of the path trie's tests.
#pragma once

#include <pathtrie/PathTrie.h>

namespace pathtrie_test {

// A new state with its type name and flag text.
inline Zun::Ptr<Hul::PathTrieState> state(char const* typeName, char const* flags) {
  Zun::Ptr<Hul::PathTrieState> const s = Hul::pathTrieStateFactory();
  s->pTypenameIs(Zun::String8(typeName));
  s->flagsIs(Zun::String8(flags));
  return s;
}

}  // namespace pathtrie_test
