// The input of the genericif target: the type (bits 0-5 of byte 0 modulo the number of types, or
// with bit 6 set one of the path trie's two types; bit 7: the interface is const), then operations,
// each an operation byte (modulo giOpCount) and its operands. A value operand is a kind byte (modulo
// giValueCount) and the kind's bytes; a text is a length byte and as many characters.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "stream_model.h"

namespace fuzz {

enum GiOp : unsigned char {
  giName,     // attributeId of a text; a known id is kept for later operations
  giOp,       // attributeOp: an id operand, an operation byte, an index and a value
  giWalk,     // a walk over a collection: an id operand, a key or none
  giList,     // the type's list constructor over a list of values (a count byte, then values)
  giStrRep,   // strRep and clone
  giOpCount
};

enum GiValue : unsigned char {
  giNull,
  giBool,    // a byte
  giNumber,  // four bytes
  giReal,    // eight bytes
  giText,    // a text
  giNameValue,  // a text, as a name
  giEnumName,   // an enumeration (a byte) and a text
  giEnumNumber, // an enumeration (a byte) and four bytes
  giEntity,     // an interface of another entity
  giListValue,  // a count byte, then values
  giValueCount
};

// The streamed types as this target takes them: the path trie's two it describes itself
// (pathTrieTypes), as their operations change the trie, and their support-library bases not at all.
inline std::vector<Type> const& genericTypes() {
  static std::vector<Type> const table = [] {
    std::vector<Type> kept;
    for (Type const& t : types()) {
      if (t.fwkType != &Hul::PathTrie::_fwkType && t.fwkType != &Hul::PathTrieState::_fwkType &&
          t.fwkType != &Hul::PrefixTrie::_fwkType && t.fwkType != &Hul::PrefixTrieState::_fwkType) {
        kept.push_back(t);
      }
    }
    return kept;
  }();
  return table;
}

// Id operands: below 0x80 a kept id (modulo how many are kept), else one of these.
inline constexpr int giIds[] = {0, 1, 2, 5, 6, 135, 136, 154, 258, 259, 260, 261, 262, 263, 264, 265, 266, 267, -259, -260, 999,
                                386, 387, 388};
inline constexpr unsigned giOps[] = {0, 1, 2, 3, 4, 127, 128, 129, 130, 200, 255, 256, 0xffffffffu};

inline void giTextOf(Bytes& b, std::string const& text) {
  b.push_back(static_cast<unsigned char>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}

// Seeds: every attribute of every type found by its name, read, and written with a value of its
// own type; a walk over each collection; the list constructor.
inline std::vector<std::pair<std::string, Bytes>> genericIfSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  auto opIndex = [](unsigned op) {
    for (unsigned i = 0; i < std::size(giOps); ++i) {
      if (giOps[i] == op) return static_cast<unsigned char>(i);
    }
    return static_cast<unsigned char>(0);
  };
  for (std::size_t t = 0; t < genericTypes().size(); ++t) {
    for (unsigned char isConst : {0, 0x80}) {
      Bytes b{static_cast<unsigned char>(t | isConst)};
      unsigned char kept = 0;
      for (Attr const& a : genericTypes()[t].attrs) {
        b.push_back(giName);
        giTextOf(b, a.name);
        unsigned char const id = kept++;
        bool const collection = a.kind == Kind::collection || a.kind == Kind::children || a.kind == Kind::references;
        // Read, then write.
        b.insert(b.end(), {giOp, id, opIndex(0)});
        if (collection) {
          b.push_back(giText);
          giTextOf(b, "key");
        } else {
          b.push_back(giNull);
        }
        b.push_back(giNull);
        b.insert(b.end(), {giOp, id, opIndex(128)});
        if (collection) {
          b.push_back(giText);
          giTextOf(b, "key");
        } else {
          b.push_back(giNull);
        }
        switch (a.kind) {
          case Kind::boolean:
          case Kind::collection:
            b.insert(b.end(), {giBool, 1});
            break;
          case Kind::u8:
          case Kind::number:
            b.insert(b.end(), {giNumber, 0, 0, 0, 7});
            // An enumeration takes only a value of its own: one of each.
            for (unsigned char e = 0; e < 6; ++e) {
              b.insert(b.end(), {giOp, id, opIndex(128), giNull, giEnumNumber, e, 0, 0, 0, 1});
            }
            b.insert(b.end(), {giOp, id, opIndex(128), giNull, giEnumName, 5});
            giTextOf(b, "sso");
            break;
          case Kind::real:
            b.insert(b.end(), {giReal, 0x40, 0x24, 0, 0, 0, 0, 0, 0});
            break;
          case Kind::text:
            b.push_back(giText);
            giTextOf(b, "v2");
            break;
          case Kind::value16:  // refused: the attribute takes only a value of its own type
            b.insert(b.end(), {giNumber, 0, 0, 0, 7});
            break;
          case Kind::children:
          case Kind::child:
          case Kind::reference:
          case Kind::references:
            b.push_back(giNull);
            break;
        }
        if (collection) b.insert(b.end(), {giWalk, id, giNull, giOp, id, opIndex(1), giNull, giNull});
      }
      b.insert(b.end(), {giList, 1, giNameValue});
      giTextOf(b, "made");
      b.push_back(giStrRep);
      seeds.emplace_back(std::string(genericTypes()[t].name + std::string(genericTypes()[t].name).rfind(':') + 1) +
                             (isConst ? "-const" : ""),
                         b);
    }
  }
  return seeds;
}

}  // namespace fuzz
