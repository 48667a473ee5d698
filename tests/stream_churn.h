// The churn a long-lived connection sees, shared by the streaming lifetime test (adapters and mirrors
// counted at checkpoints) and bench/stream_churn (heap figures over 10^5 steps in two processes): each
// case changes a configuration root streamed to a peer, step by step; dump() is an entity's state as
// text, by which a mirror is compared with its origin.
#pragma once

#include <pathtrie/PathTrie.h>
#include <varnel/ConfigRoot.h>

#include "pathtrie_support.h"

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace streamChurn {

using Hul::PathTrie;
using Varnel::ConfigRoot;
using Zun::Name;
using Zun::Ptr;

// The parts one after the other. (GCC 12 at -O3 warns falsely of "literal" + std::string.)
inline std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// The trie below a node as text: each member's name, its state's texts, its members; the index (child)
// as the names it holds.
inline std::string dump(Hul::PrefixTrie const& node) {
  std::string out;
  if (Ptr<Hul::PrefixTrieState> const s = node.state()) {
    auto const* const ps = dynamic_cast<Hul::PathTrieState const*>(s.ptr());
    out += ps ? joined({"[", ps->pTypename().stdString(), "|", ps->flags().stdString(), "]"}) : "[-]";
  }
  out += node.mountPoint() ? "m" : "";
  out += node.present() ? "p" : "";
  std::set<std::string> index;
  for (Hul::PrefixTrie::ZunChildMap::IteratorConst i(&node.childMap()); i; i.advance()) index.insert(i->key().stdString());
  out += "{";
  for (auto const& n : index) out += joined({n, ","});
  out += "}";
  std::set<std::string> members;
  for (Hul::PrefixTrie::PrefixChildMap::IteratorConst i(&node.prefixChildMap()); i; i.advance()) {
    members.insert(joined({"+", i->name().stdString(), "(", dump(*i.ptr()), ")"}));
  }
  if (auto const* const pt = dynamic_cast<PathTrie const*>(&node)) {
    for (PathTrie::PathChildMap::IteratorConst i(&pt->pathChildMap()); i; i.advance()) {
      members.insert(joined({"/", i->name().stdString(), "(", dump(*i.ptr()), ")"}));
    }
  }
  for (auto const& m : members) out += m;
  return out;
}

inline std::string dump(ConfigRoot const& root) {
  std::string out;
  for (ConfigRoot::ZunRootMap::IteratorConst i(&root.rootMap()); i; i.advance()) {
    out += i->key().stdString() + "=" + (i->value() ? "1," : "0,");
  }
  Ptr<PathTrie> const trie = root.rootTrie();
  return out + (trie ? trie->name().stdString() + ":" + dump(*trie) : "-");
}

// One step of churn on an origin streamed from a to b, at step i.
struct ChurnCase {
  char const* name;
  std::function<void(ConfigRoot&)> prepare;
  std::function<void(ConfigRoot&, unsigned)> step;
};

inline std::string key(char const* stem, unsigned i) { return stem + std::to_string(i); }

// The member of that name of either collection (prefixIs makes path-trie members), or null.
inline Ptr<Hul::PrefixTrie> member(PathTrie& t, std::string const& name) {
  if (Ptr<PathTrie> const p = t.pathChild(Name(name.c_str()))) return p;
  return t.prefixChild(Name(name.c_str()));
}

inline void memberDel(PathTrie& t, std::string const& name) {
  if (t.pathChild(Name(name.c_str()))) {
    t.pathChildDel(Name(name.c_str()));
  } else {
    t.prefixChildDel(Name(name.c_str()));
  }
}

inline std::vector<ChurnCase> const churnCases{
    {"stateIs(new state) on a node", [](ConfigRoot& r) { r.rootTrie()->prefixIs("/n", pathtrie_test::state("N", "0")); },
     [](ConfigRoot& r, unsigned i) {
       member(*r.rootTrie(), "n")->stateIs(pathtrie_test::state("N", key("f", i).c_str()));
     }},
    {"the same through prefixIs", {},
     [](ConfigRoot& r, unsigned i) {
       r.rootTrie()->prefixIs(joined({"/", key("q", i), "/leaf"}).c_str(), pathtrie_test::state("Q", "w"));
       if (i >= 16) memberDel(*r.rootTrie(), key("q", i - 16));
     }},
    {"the configuration root's trie removed, made, replaced", {},
     [](ConfigRoot& r, unsigned i) {
       switch (i % 3) {
         case 0: r.rootTrieDel(); break;
         case 1: r.rootTrieIs(Name("made"))->prefixIs("/m/x", pathtrie_test::state("M", "w")); break;
         default: r.rootTrieIs(Name(key("other", i).c_str()))->pathChildIs(Name("o")); break;
       }
     }},
    {"a 5-path trie emptied and rebuilt", {},
     [](ConfigRoot& r, unsigned) {
       Ptr<PathTrie> const t = r.rootTrie();
       t->emptyIs(true);
       for (char const* p : {"/var/log", "/var/run", "/etc", "/opt/a/b", "/home"}) t->prefixIs(p, pathtrie_test::state("T", p));
       t->pathChildIs(Name("own"))->stateIs(pathtrie_test::state("Own", "x"));
     }},
    {"pathChildIs / pathChildDel, 16 members alive", {},
     [](ConfigRoot& r, unsigned i) {
       r.rootTrie()->pathChildIs(Name(key("p", i).c_str()))->mountPointIs(true);
       if (i >= 16) r.rootTrie()->pathChildDel(Name(key("p", i - 16).c_str()));
     }},
    {"prefixChildIs / prefixChildDel", {},
     [](ConfigRoot& r, unsigned i) {
       r.rootTrie()->prefixChildIs(Name(key("c", i).c_str()))->presentIs(true);
       if (i >= 16) r.rootTrie()->prefixChildDel(Name(key("c", i - 16).c_str()));
     }},
};

}  // namespace streamChurn
