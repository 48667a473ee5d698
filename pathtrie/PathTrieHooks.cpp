// The path trie's hand-written operations: the state's mode-letter merge and
// text form, the node's hooks (new states, new children, emptying) and its two
// queries. Each traces through the unit's handle "PathTrie".
#include <pathtrie/PathTrie.h>
#include <pathtrie/StateOutput.h>

#include <Zun/Exception>
#include <Zun/Trace>

#include <string>
#include <string_view>

namespace Hul {

namespace {

Zun::TraceHandle& _defaultTraceHandle() {
  static Zun::TraceHandle handle(Zun::String8("PathTrie"), false);
  return handle;
}

// Known from the load on, so that ZUN_TRACE's names are checked before the first statement makes it.
[[maybe_unused]] bool const traceDeclared = Zun::traceFacilityDeclare("PathTrie");

template <class Parts>
void trace(int level, int line, char const* function, Parts&& parts) {
  Zun::trace(_defaultTraceHandle(), "PathTrie", level, line, function, parts);
}

bool isModeLetter(char c) { return c == 'w' || c == 'C' || c == 'r'; }
bool isInheritable(char c) { return c == 'i' || c == 'c'; }

// One mode letter by precedence (w, then C, else r), then old's other letters in order, then each of
// newer's that is not a mode letter, not already there and (inheritedOnly) inheritable.
std::string mergedFlags(std::string_view old, std::string_view newer, bool inheritedOnly) {
  auto has = [&](char c) { return old.find(c) != old.npos || newer.find(c) != newer.npos; };
  std::string result(1, has('w') ? 'w' : has('C') ? 'C' : 'r');
  for (char c : old) {
    if (!isModeLetter(c)) result += c;
  }
  for (char c : newer) {
    if (isModeLetter(c) || (inheritedOnly && !isInheritable(c)) || result.find(c) != result.npos) continue;
    result += c;
  }
  return result;
}

}  // namespace

// --- PathTrieState

bool PathTrieState::upgradeState(Zun::Ptr<PrefixTrieState> const& newState, bool inheritedOnly) {
  trace(8, 18, "upgradeState", [&](std::ostream& os) {
    os << "virtual bool Hul::PathTrieState::upgradeState(const Zun::Ptr<Hul::PrefixTrieState>&, bool)"
       << " newState: ";
    if (newState) os << newState->outputForm();
    os << " inheritedOnly: " << inheritedOnly;
  });
  // A broken precondition changes nothing: the merge is refused before any part of it.
  auto const* p = dynamic_cast<PathTrieState const*>(newState.ptr());
  if (!p) throw Zun::RangeException("upgradeState: the new state is not a Hul::PathTrieState", {});
  if (!inheritedOnly && !pTypename().empty() && !p->pTypename().empty() && pTypename() != p->pTypename()) {
    throw Zun::RangeException("upgradeState: type names differ: " + pTypename() + " and " + p->pTypename(), {});
  }
  if (!inheritedOnly && pTypename().empty()) pTypenameIs(p->pTypename());
  Zun::String8 const old = flags();
  Zun::String8 const result(mergedFlags(old.view(), p->flags().view(), inheritedOnly));
  bool const changed = result != old;
  if (changed) trace(9, 61, "upgradeState", [&](std::ostream& os) {
    os << " flags changed from " << old << " to " << result;
  });
  flagsIs(result);
  return changed;
}

Zun::String8 PathTrieState::outputForm() const {
  return "<PathTrieState typename: " + pTypename() + " flags: " + flags() + ">";
}

std::ostream& operator<<(std::ostream& os, PathTrieState* state) {
  return os << " typename: " << state->pTypename() << " flags: " << state->flags();
}

// --- PathTrie

Zun::Ptr<PrefixTrieState> PathTrie::newStateIs() {
  Zun::Ptr<PathTrieState> const state = new PathTrieState();
  trace(8, 84, "newStateIs", [&](std::ostream& os) {
    os << "virtual Hul::PrefixTrieState::Ptr Hul::PathTrie::newStateIs()" << " state: " << state->outputForm();
  });
  return state;
}

Zun::Ptr<PrefixTrie> PathTrie::newChildIs(Zun::Name name) {
  Zun::Ptr<PathTrie> const child = pathChildIs(std::move(name));
  trace(8, 91, "newChildIs", [&](std::ostream& os) {
    os << "virtual Hul::PrefixTrie::Ptr Hul::PathTrie::newChildIs(Zun::Name)" << " child: " << child;
  });
  childIs(child);
  return child;
}

bool PathTrie::emptyIs(bool value) {
  trace(8, 98, "emptyIs", [&](std::ostream& os) {
    os << "virtual bool Hul::PathTrie::emptyIs(bool)" << ": value = " << value;
  });
  PrefixTrie::emptyIs(value);
  if (value) pathChildDelAll();
  return value;
}

// A child removed from pathChild leaves the walk too: a node still entered in `child` under its name would
// go on answering prefixState for the paths below it.
void PathTrie::pathChildRemoved(Zun::Ptr<PathTrie> const& child) {
  if (zunChild(child->name()).ptr() == child.ptr()) childDel(child->name());
}

Zun::String8 PathTrie::prefixTypename(Zun::String8 path) {
  trace(8, 110, "prefixTypename", [&](std::ostream& os) {
    os << "Zun::String Hul::PathTrie::prefixTypename(Zun::String)" << " " << path << " in " << name();
  });
  Zun::Ptr<PrefixTrieState> const s = prefixState(path);
  if (!s) return Zun::String8();
  trace(9, 113, "prefixTypename", [&](std::ostream& os) { os << "  state: " << s; });
  auto* const state = dynamic_cast<PathTrieState*>(s.ptr());
  if (!state) return Zun::String8();
  trace(9, 116, "prefixTypename", [&](std::ostream& os) { os << "  prefixstate: " << state; });
  trace(9, 118, "prefixTypename", [&](std::ostream& os) { os << " typename: " << state->pTypename(); });
  return state->pTypename();
}

Zun::String8 PathTrie::prefixFlags(Zun::String8 path) {
  trace(8, 127, "prefixFlags", [&](std::ostream& os) {
    os << "Zun::String Hul::PathTrie::prefixFlags(Zun::String)" << " " << path << " in " << name();
  });
  Zun::Ptr<PrefixTrieState> const s = prefixState(path);
  auto* const state = dynamic_cast<PathTrieState*>(s.ptr());
  if (!state) return Zun::String8();
  trace(9, 133, "prefixFlags", [&](std::ostream& os) { os << "  Flags: " << state->flags(); });
  return state->flags();
}

}  // namespace Hul
