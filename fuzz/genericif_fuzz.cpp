// The generic interface by name (genericif_input.h): attributes found by name, operations by id
// with values, indexes and argument lists made from the input, walks over collections, the list
// constructor. Only the generic-interface errors and Zun::RangeException escape; a refused
// operation changes nothing; a const interface refuses every modifying operation (128 to 255) and
// hands its const flag on; an operation that modifies nothing changes nothing; a value written
// reads back.
#include <Zun/Builtin>
#include <ZunGen/CollectionGenericIf>
#include <Zun/Dir>
#include <Zun/GenericIf>
#include <pathtrie/PathTrie.h>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "genericif_input.h"

namespace {

using namespace fuzz;
using Zun::GenericIf;
using Zun::String8;

// Keeps a const refusal apart from the other permitted errors: op() demands constness exactly when
// a const interface gets a modifying operation, while the other steps reject it outright.
enum class GiError { none, constness, other };

// Runs f and sorts how it ended. A throw leaves whatever f was about to assign untouched, so
// callers see their initial null or 0 beside any result but none. The const handler stands first
// because handlers are tried in order and a broader one ahead of it could take its exception.
template <class F>
GiError giErrorOf(F&& f) {
  try {
    f();
  } catch (Zun::GenericIfConstException const&) {
    return GiError::constness;
  } catch (Zun::GenericIfException const&) {
    return GiError::other;
  } catch (Zun::RangeException const&) {
    return GiError::other;
  } catch (std::exception const& e) {
    fail(std::string("the generic interface raised an error it does not promise: ") + e.what());
  } catch (...) {
    fail("the generic interface raised something that is no exception");
  }
  return GiError::none;
}

// Any byte selects an entry, wrapping at the table's end: 5 gives the last, 6 the first again.
// Seeds store these positions (genericIfSeeds pairs 5 with "sso"), so reordering the table changes
// what they mean.
Zun::ZunType* enumType(unsigned i) {
  static Zun::ZunType* const enums[] = {Varnel::_fwkType_StartupConfigStatus(), Varnel::ZtpRunState::_fwkType_State(),
                                        Election::_fwkType_RedundancyMode(),    Election::_fwkType_PeerState(),
                                        Redundancy::_fwkType_RedundancyMode(),  Redundancy::_fwkType_RedundancyProtocol()};
  return enums[i % std::size(enums)];
}

// The path trie's two types, described for this target only: a node's children and what it answers for a
// few paths, a state's fields. Their callable operations (code 0) may change the trie.
std::string trieText(Entity const& e) {
  // The queries are operations, callable by name: not const members.
  auto& node = const_cast<Hul::PathTrie&>(as<Hul::PathTrie>(e));
  std::string out;
  // The paths surround what pathTrieTypes() populates, the prefix /a/b and the child b: one above
  // the prefix, one below it, the child's own, the empty path and one unrelated to either.
  for (char const* path : {"", "/a", "/a/b/c", "/b", "/x/y"}) {
    out += node.prefixTypename(String8(path)).stdString() + "|" + node.prefixFlags(String8(path)).stdString() + " ";
  }
  return out;
}

// The order is fixed: isPathTrieOperation takes entry 0 for the trie and entry 1 for its state,
// and compares addresses, so callers must pass these very elements and not copies.
std::vector<Type> const& pathTrieTypes() {
  using Hul::PathTrie;
  using Hul::PathTrieState;
  static std::vector<Type> const table = {
      {"Hul::PathTrie", &PathTrie::_fwkType, [](Zun::Name n) { return Ptr<Entity>(Hul::pathTrieFactory(n)); },
       [](Entity& e) {
         // Gives the trie a prefix and a child to begin with, so that an operation which wrongly
         // removes something shows up in the snapshots.
         auto& node = dynamic_cast<PathTrie&>(e);
         Ptr<PathTrieState> const s = Hul::pathTrieStateFactory();
         s->pTypenameIs(String8("T"));
         s->flagsIs(String8("rx"));
         node.prefixIs(String8("/a/b"), s);
         node.pathChildIs(Zun::Name("b"));
       },
       {{386, Kind::collection, "pathChild", nullptr,
         [](Entity const& e) {
           // Every child maps to the same pair, so two snapshots differ here only in which names
           // are present.
           Members m;
           auto const& map = as<PathTrie>(e).pathChildMap();
           for (PathTrie::PathChildMap::IteratorConst i(&map); i; i.advance()) m[i->name().stdString()] = {true, false};
           return m;
         },
         -1},
        {-1000, Kind::text, "prefixes", &trieText, nullptr, -1}}},
      {"Hul::PathTrieState", &PathTrieState::_fwkType, [](Zun::Name) { return Ptr<Entity>(Hul::pathTrieStateFactory()); },
       [](Entity& e) { dynamic_cast<PathTrieState&>(e).pTypenameIs(String8("T")); },
       {{386, Kind::text, "pTypename", text<PathTrieState>([](PathTrieState const& x) { return x.pTypename(); }), nullptr, -1},
        {387, Kind::text, "flags", text<PathTrieState>([](PathTrieState const& x) { return x.flags(); }), nullptr, -1},
        {388, Kind::number, "status", number<PathTrieState>([](PathTrieState const& x) { return x.status(); }), nullptr, -1}}},
  };
  return table;
}

bool isPathTrieOperation(Type const& type, Zun::AttributeId id) {
  if (&type == &pathTrieTypes()[0]) return id == 263 || id == 264 || id == 266;
  return &type == &pathTrieTypes()[1] && id == 258;
}

// One populated entity, one interface to it and the rest of the input. Each step reads its
// operands, takes a snapshot, acts through g_ and compares, so state left by one successful write
// is the starting point of the next step.
class Target {
 public:
  Target(Type const& type, bool isConst, ByteSpan ops)
      : type_(type), entity_(type.make("fuzzed")), ops_(ops) {
    // Works on the entity directly and not through g_, so an entity behind a const interface has
    // contents too.
    type.populate(*entity_);
    g_ = type.fwkType()->genericIf_(entity_.ptr(), isConst);
    other_ = Varnel::Config::_fwkType()->genericIf_(Varnel::configFactory("other").ptr(), false);
  }

  // Ends because every pass takes at least the operation byte. With five operations, byte 7 is 7 %
  // 5 = 2, a walk.
  void run() {
    while (!ops_.empty()) {
      switch (next() % giOpCount) {
        case giName: name(); break;
        case giOp: op(); break;
        case giWalk: walk(); break;
        case giList: list(); break;
        case giStrRep: strRep(); break;
      }
    }
  }

 private:
  // These readers advance ops_, so the order of the calls is the input format. Keep them in
  // separate statements: the evaluation order of function arguments is unspecified.
  unsigned char next() { return ops_.next(); }
  std::uint64_t number(unsigned bytes) { return ops_.number(bytes); }
  std::string text() { return ops_.text(); }
  // With three ids kept, byte 4 takes ids_[1]. With none kept it falls through to giIds[4], which
  // is 6; byte 0x80 gives giIds[128 % 24], which is 258.
  Zun::AttributeId id() {
    unsigned char const b = next();
    if (b < 0x80 && !ids_.empty()) return ids_[b % ids_.size()];
    return giIds[b % std::size(giIds)];
  }

  // A value operand; a value the input names but no type makes (a refused enumeration name) is null.
  Ptr<GenericIf> value(unsigned depth = 0) {
    switch (next() % giValueCount) {
      case giBool: return Zun::builtinGenericIf(static_cast<bool>(next() & 1), false);
      case giNumber: return Zun::builtinGenericIf(static_cast<unsigned>(number(4)), false);
      // Every 64-bit pattern is let through, so NaN and the infinities occur as values.
      case giReal: return Zun::builtinGenericIf(std::bit_cast<double>(number(8)), false);
      case giText: return Zun::builtinGenericIf(String8(text()), false);
      case giNameValue: return Zun::builtinGenericIf(Zun::Name(String8(text())), false);
      case giEnumName: {
        Zun::ZunType* const t = enumType(next());
        String8 const name(text());
        Ptr<GenericIf> g;
        // A refused name never reaches the assignment, so g stays null and the caller gets a null
        // value.
        check(giErrorOf([&] { g = t->genericIf(name, false); }) != GiError::constness, "an enumeration name: const");
        return g;
      }
      case giEnumNumber: {
        Zun::ZunType* const t = enumType(next());
        auto const n = static_cast<unsigned>(number(4));
        // The number goes in by address and unfiltered, whether or not the enumeration has such a
        // value.
        return t->genericIf(static_cast<void const*>(&n), false);
      }
      case giEntity: return other_;
      case giListValue: {
        GenericIf::List list;
        unsigned const n = next() % 4;
        // The depth limit bounds the recursion: lists at depth 0 and 1 hold up to three values,
        // and one at depth 2 stays empty although its count byte has been read.
        for (unsigned i = 0; i < n && depth < 2; ++i) list.enq(value(depth + 1));
        return GenericIf::List_::listIs(list);
      }
    }
    // giNull has no case of its own and ends here.
    return nullptr;
  }

  // The entity's state as its type describes it.
  EntityState snapshot() const { return stateOf(*entity_, &type_); }

  void unchanged(EntityState const& before, std::string const& what) {
    EntityState const after = snapshot();
    check(after == before, what + " changed the entity:\nbefore " + describe(before) + "\nafter  " + describe(after));
  }

  void name() {
    std::string const n = text();
    EntityState const before = snapshot();
    Zun::AttributeId found = 0;
    GiError const error = giErrorOf([&] { found = g_->attributeId(String8(n)); });
    check(error != GiError::constness, "attributeId: const");
    unchanged(before, "attributeId");
    // Seeds refer to ids by the order in which their names were found. Past 16, names are still
    // looked up but not kept, so operand 16 wraps to the first id.
    if (error == GiError::none && ids_.size() < 16) ids_.push_back(found);
  }

  void op() {
    Zun::AttributeId const attr = id();
    unsigned const opId = giOps[next() % std::size(giOps)];
    // The index comes before the value in the input; genericIfSeeds writes them in that order.
    Ptr<GenericIf> const index = value();
    Ptr<GenericIf> const v = value();
    std::string const what = "operation " + std::to_string(opId) + " on " + std::to_string(attr);
    bool const modifying = opId >= 128 && opId <= 255;
    EntityState const before = snapshot();
    // Taken before the call, so the read-back is compared with what was passed even if the
    // operation alters v.
    std::string const valueText = v ? v->strRep().stdString() : "null";
    Ptr<GenericIf> result;
    GiError const error = giErrorOf([&] { result = g_->attributeOp({attr, opId}, index, v); });
    // The const refusal must win over every other error: operation 200 on id 999 with a null value
    // still has to answer constness.
    if (g_->isConst() && modifying) {
      check(error == GiError::constness, what + ": a const interface did not refuse it");
    } else {
      // Also reached by a const interface given a non-modifying operation, such as 0 or 256, which
      // must not raise the const error either.
      check(error != GiError::constness, what + ": a const error on a non-const interface");
    }
    // A callable operation of the path trie changes the trie by design.
    bool const call = opId == 0 && isPathTrieOperation(type_, attr);
    if (error != GiError::none || !modifying) {
      // Only a call that succeeded is exempt; a refused one must leave the trie as it was.
      if (error != GiError::none || !call) unchanged(before, error != GiError::none ? what + ", refused," : what);
      if (error == GiError::none && result && g_->isConst()) {
        check(result->isConst(), what + ": a const interface handed out a non-const value");
      }
      return;
    }
    // A write of the type's own attribute reads back what was written.
    Attr const* const a = type_.attr(attr);
    // From here on a modifying operation has succeeded. Only 128 is read back, and only for an
    // attribute the type describes and a value that is not null.
    if (opId != 128 || !a || !v) return;
    if (a->kind == Kind::collection) {
      if (!index) return;
      // Not wrapped in giErrorOf: once the write was accepted, an error from this read is not
      // tolerated and leaves the target uncaught.
      Ptr<GenericIf> const back = g_->attributeOp({attr, 0}, index, nullptr);
      check(back && back->strRep().stdString() == valueText, what + ": the member does not read back");
    } else if (!index) {
      Ptr<GenericIf> const back = g_->attributeOp({attr, 0}, nullptr, nullptr);
      check(back && back->strRep().stdString() == valueText,
            what + ": " + valueText + " reads back as " + (back ? back->strRep().stdString() : "null"));
    }
  }

  void walk() {
    Zun::AttributeId const attr = id();
    Ptr<GenericIf> const key = value();
    EntityState const before = snapshot();
    GiError const error = giErrorOf([&] {
      // A null key starts a plain walk, any other value a walk by that key. The iterator lives
      // inside the lambda, so it is gone before the entity is compared.
      GenericIf::AttributeIteratorConst i =
          key ? Ptr<GenericIf const>(g_)->attributeIteratorKeyConst(attr, key) : Ptr<GenericIf const>(g_)->attributeIteratorConst(attr);
      // The cap bounds the work per step; members past the 64th are not looked at.
      for (unsigned n = 0; i && n < 64; ++n, ++i) {
        check(i.key() && i.value(), "a walk stands on a member without key or value");
        if (g_->isConst()) check(i.value()->isConst(), "a const interface's walk handed out a non-const value");
      }
    });
    check(error != GiError::constness, "a walk: const");
    unchanged(before, "a walk");
  }

  void list() {
    GenericIf::List arguments;
    unsigned const n = next() % 4;
    for (unsigned i = 0; i < n; ++i) arguments.enq(value());
    Ptr<GenericIf> const args = GenericIf::List_::listIs(arguments);
    // Recorded ahead of the constructor, which receives the same list object and could otherwise
    // change it unnoticed.
    String8 const argsText = args->strRep();
    EntityState const before = snapshot();
    Ptr<GenericIf> made;
    GiError const error = giErrorOf([&] { made = type_.fwkType()->genericIf(args.ptr(), false); });
    check(error != GiError::constness, "the list constructor: const");
    check(args->strRep() == argsText, "the list constructor changed its arguments");
    unchanged(before, "the list constructor");
    // A refusal is acceptable, but success must yield a non-null interface of exactly this type.
    if (error == GiError::none) check(made && made->type() == type_.fwkType(), "the list constructor made another type");
  }

  void strRep() {
    EntityState const before = snapshot();
    g_->strRep();
    check(g_->clone()->isConst() == g_->isConst(), "a clone lost the const flag");
    unchanged(before, "strRep and clone");
  }

  Type const& type_;
  // Declared before g_ and therefore destroyed after it, so the entity outlasts the interface made
  // from its plain pointer.
  Ptr<Entity> entity_;
  Ptr<GenericIf> g_, other_;
  Operands ops_;
  std::vector<Zun::AttributeId> ids_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  // Bit 6: one of the path trie's types.
  std::vector<Type> const& table = data[0] & 0x40 ? pathTrieTypes() : genericTypes();
  // Byte 0x41 picks the path trie's second type, non-const; 0xC0 picks its first, const. The
  // Target is a temporary, so nothing it holds passes to the next input.
  Target(table[(data[0] & 0x3f) % table.size()], data[0] & 0x80, ByteSpan(data + 1, size - 1)).run();
  return 0;
}
