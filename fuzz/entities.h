// The streamed types as the fuzz targets see them: each type's attributes by id and kind, its
// state as plain values (every attribute, the collections with their deletion marks), and origins
// with values other than the defaults.
#pragma once

#include <cell/Cell.h>
#include <pathtrie/PathTrie.h>
#include <varnel/ConfigRoot.h>
#include <varnel/Varnel.h>

#include <Zun/Entity>
#include <Zun/Ptr>
#include <Zun/String8>
#include <Zun/Type>

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace fuzz {

using Zun::AttributeId;
using Zun::Entity;
using Zun::Ptr;
using Zun::String8;

// value16: a value type whose attribute-log form is one U16 (Cell::CellId); u8: one byte.
// children: a keyed collection of instantiating children, each an entity streamed through an adapter
// of its own and announced by a child record under its parent's id; child: one such child, its value
// the child's name (empty for none). reference: another entity, by its entity id on the log, its value
// the entity id of its adapter there ("none": null); references: entities under their names, members
// as of a collection.
enum class Kind { boolean, number, real, text, collection, value16, u8, children, child, reference, references };

// A collection as values: key to (value, marked for deletion).
using Members = std::map<std::string, std::pair<bool, bool>>;

// The text forms of values in a state: booleans 0/1, numbers, enumerations and the values of
// value16 in decimal, doubles as their bits, texts as they are.
inline std::string numberText(unsigned v) { return std::to_string(v); }
inline std::string realText(double v) { return std::to_string(std::bit_cast<std::uint64_t>(v)); }
inline double realOf(std::string const& text) { return std::bit_cast<double>(std::stoull(text)); }

struct Attr {
  AttributeId id;
  Kind kind;
  char const* name;
  std::function<std::string(Entity const&)> get;  // scalars and texts
  std::function<Members(Entity const&)> members;  // collections
  // The type's hook refuses this number (an enumeration's refused value), or none.
  long long refused = -1;
  // A reference's entity, and the type it must be of or derive from.
  std::function<Entity const*(Entity const&)> referenced = {};
  char const* referencedType = nullptr;
};

// Attributes whose messages make, remove or rearrange entities on the log.
inline bool isChild(Attr const& a) {
  return a.kind == Kind::children || a.kind == Kind::child || a.kind == Kind::references;
}

struct Type {
  char const* name;  // qualified
  Zun::ZunType* (*fwkType)();
  std::function<Ptr<Entity>(Zun::Name)> make;
  std::function<void(Entity&)> populate;  // values other than the defaults
  std::vector<Attr> attrs;

  Attr const* attr(AttributeId id) const {
    for (Attr const& a : attrs) {
      if (a.id == id) return &a;
    }
    return nullptr;
  }
  bool hasCollection() const {
    for (Attr const& a : attrs) {
      if (a.kind == Kind::collection || a.kind == Kind::children) return true;
    }
    return false;
  }
  // Entities of this type make and remove other entities on the log: their children.
  // Markers open and close its transfers' flow-in record: a collection's, or a text's that arrives in pieces.
  bool keepsTransfers() const {
    for (Attr const& a : attrs) {
      if (a.kind == Kind::text) return true;
    }
    return hasCollection();
  }
  bool instantiates() const {
    for (Attr const& a : attrs) {
      if (isChild(a)) return true;
    }
    return false;
  }
};

template <class X>
X const& as(Entity const& e) {
  return dynamic_cast<X const&>(e);
}

template <class X, class F>
std::function<std::string(Entity const&)> number(F f) {
  return [f](Entity const& e) { return numberText(static_cast<unsigned>(f(as<X>(e)))); };
}
template <class X, class F>
std::function<std::string(Entity const&)> boolean(F f) {
  return [f](Entity const& e) { return std::string(f(as<X>(e)) ? "1" : "0"); };
}
template <class X, class F>
std::function<std::string(Entity const&)> real(F f) {
  return [f](Entity const& e) { return realText(f(as<X>(e))); };
}
template <class X, class F>
std::function<std::string(Entity const&)> text(F f) {
  return [f](Entity const& e) { return f(as<X>(e)).stdString(); };
}
// A collection's members as values: a value under its key, with its deletion mark; a child under its
// own name and a reference under its key, each present and unmarked.
template <class X, class F>
std::function<Members(Entity const&)> members(F f) {
  return [f](Entity const& e) {
    Members m;
    auto const& map = f(as<X>(e));
    for (typename std::remove_cvref_t<decltype(map)>::IteratorConst i(&map); i; i.advance()) {
      if constexpr (requires { i->name(); }) {
        m[i->name().stdString()] = {true, false};
      } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(i->value())>, bool>) {
        m[i->key().stdString()] = {i->value(), i->zunMarkedForDeletion()};
      } else {
        m[i->key().stdString()] = {true, false};
      }
    }
    return m;
  };
}

// The streamed types, in the order the targets stream them.
inline std::vector<Type> const& types() {
  using namespace Redundancy;
  using Varnel::Config;
  using Varnel::Status;
  using Varnel::ZtpRunState;
  static std::vector<Type> const table = {
      {"Varnel::ZtpRunState", &ZtpRunState::_fwkType, [](Zun::Name n) { return Ptr<Entity>(Varnel::ztpRunStateFactory(n)); },
       [](Entity& e) { dynamic_cast<ZtpRunState&>(e).runStateIs(ZtpRunState::stateRun); },
       {{258, Kind::number, "runState", number<ZtpRunState>([](auto& x) { return x.runState(); }), {}}}},
      {"Varnel::Config", &Config::_fwkType, [](Zun::Name n) { return Ptr<Entity>(Varnel::configFactory(n)); },
       [](Entity& e) { dynamic_cast<Config&>(e).masterIs(true); },
       {{258, Kind::boolean, "master", boolean<Config>([](auto& x) { return x.master(); }), {}}}},
      {"Varnel::Status", &Status::_fwkType, [](Zun::Name n) { return Ptr<Entity>(Varnel::statusFactory(n)); },
       [](Entity& e) {
         auto& x = dynamic_cast<Status&>(e);
         x.startupConfigStatusIs(Varnel::inProgress);
         x.switchoverCountIs(3);
       },
       {{258, Kind::number, "startupConfigStatus", number<Status>([](auto& x) { return x.startupConfigStatus(); }), {}},
        {259, Kind::number, "startupConfigErrorCount", number<Status>([](auto& x) { return x.startupConfigErrorCount(); }), {}},
        {260, Kind::number, "switchoverCount", number<Status>([](auto& x) { return x.switchoverCount(); }), {}},
        {261, Kind::boolean, "initialized", boolean<Status>([](auto& x) { return x.initialized(); }), {}}}},
      {"Redundancy::RedundancyConfig", &RedundancyConfig::_fwkType,
       [](Zun::Name n) { return Ptr<Entity>(redundancyConfigFactory(n)); },
       [](Entity& e) { dynamic_cast<RedundancyConfig&>(e).globalStageCompletionTimeoutIs(0.5); },
       {{258, Kind::number, "protocol", number<RedundancyConfig>([](auto& x) { return x.protocol(); }), {}, 0},
        {261, Kind::real, "globalStageCompletionTimeout",
         real<RedundancyConfig>([](auto& x) { return x.globalStageCompletionTimeout(); }), {}}}},
      {"Redundancy::RedundancySupportStatus", &RedundancySupportStatus::_fwkType,
       [](Zun::Name n) { return Ptr<Entity>(redundancySupportStatusFactory(n)); },
       [](Entity& e) { dynamic_cast<RedundancySupportStatus&>(e).ssoSupportedIs(false); },
       {{258, Kind::boolean, "ssoSupported", boolean<RedundancySupportStatus>([](auto& x) { return x.ssoSupported(); }), {}}}},
      {"Redundancy::RedundancyStatus", &RedundancyStatus::_fwkType,
       [](Zun::Name n) { return Ptr<Entity>(redundancyStatusFactory(n)); },
       [](Entity& e) {
         auto& x = dynamic_cast<RedundancyStatus&>(e);
         x.switchoverStageIs("stage1", true);
         x.switchoverStageIs("stage2", false);
         x.activeCellIdIs(1);
       },
       {{258, Kind::number, "protocol", number<RedundancyStatus>([](auto& x) { return x.protocol(); }), {}},
        {259, Kind::number, "mode", number<RedundancyStatus>([](auto& x) { return x.mode(); }), {}},
        {260, Kind::collection, "switchoverStage", {}, members<RedundancyStatus>([](auto& x) -> auto& { return x.switchoverStageMap(); })},
        {261, Kind::boolean, "switchoverCapable", boolean<RedundancyStatus>([](auto& x) { return x.switchoverCapable(); }), {}},
        {262, Kind::number, "hwMode", number<RedundancyStatus>([](auto& x) { return x.hwMode(); }), {}},
        {263, Kind::number, "activeCellId", number<RedundancyStatus>([](auto& x) { return x.activeCellId(); }), {}},
        {265, Kind::number, "peerMode", number<RedundancyStatus>([](auto& x) { return x.peerMode(); }), {}},
        {266, Kind::number, "peerState", number<RedundancyStatus>([](auto& x) { return x.peerState(); }), {}},
        {267, Kind::boolean, "peerActive", boolean<RedundancyStatus>([](auto& x) { return x.peerActive(); }), {}}}},
      {"Redundancy::LocalCellStatus", &LocalCellStatus::_fwkType,
       [](Zun::Name n) { return Ptr<Entity>(localCellStatusFactory(n)); },
       [](Entity& e) {
         auto& x = dynamic_cast<LocalCellStatus&>(e);
         x.writableMountsIs("/mnt/flash", true);
         x.swVersionIs("1.0");
       },
       {{258, Kind::boolean, "slave", boolean<LocalCellStatus>([](auto& x) { return x.slave(); }), {}},
        {259, Kind::collection, "writableMounts", {}, members<LocalCellStatus>([](auto& x) -> auto& { return x.writableMountsMap(); })},
        {260, Kind::text, "swVersion", text<LocalCellStatus>([](auto& x) { return x.swVersion(); }), {}},
        {261, Kind::text, "swRelease", text<LocalCellStatus>([](auto& x) { return x.swRelease(); }), {}}}},
      {"Cell::ActiveCell", &Cell::ActiveCell::_fwkType, [](Zun::Name n) { return Ptr<Entity>(Cell::activeCellFactory(n)); },
       [](Entity& e) { dynamic_cast<Cell::ActiveCell&>(e).cellIdIs(Cell::CellId(7)); },
       {{258, Kind::value16, "cellId", number<Cell::ActiveCell>([](auto& x) { return x.cellId().value(); }), {}}}},
      {"Varnel::ConfigRoot", &Varnel::ConfigRoot::_fwkType, [](Zun::Name n) { return Ptr<Entity>(Varnel::configRootFactory(n)); },
       [](Entity& e) {
         auto& x = dynamic_cast<Varnel::ConfigRoot&>(e);
         x.rootIs("/mnt/flash", true);
         x.rootIs("/tmp", false);
         x.rootsCompleteIs(true);
       },
       {{258, Kind::collection, "root", {}, members<Varnel::ConfigRoot>([](auto& x) -> auto& { return x.rootMap(); })},
        {259, Kind::child, "rootTrie", text<Varnel::ConfigRoot>([](auto& x) { return x.rootTrie() ? x.rootTrie()->name() : Zun::Name(); }), {}},
        {260, Kind::boolean, "rootsComplete", boolean<Varnel::ConfigRoot>([](auto& x) { return x.rootsComplete(); }), {}},
        {261, Kind::boolean, "initialized", boolean<Varnel::ConfigRoot>([](auto& x) { return x.initialized(); }), {}}}},
      {"Hul::PathTrieState", &Hul::PathTrieState::_fwkType, [](Zun::Name) { return Ptr<Entity>(Hul::pathTrieStateFactory()); },
       [](Entity& e) {
         auto& x = dynamic_cast<Hul::PathTrieState&>(e);
         x.pTypenameIs("tmpfs");
         x.flagsIs("w");
         x.statusIs(3);
       },
       {{386, Kind::text, "pTypename", text<Hul::PathTrieState>([](auto& x) { return x.pTypename(); }), {}},
        {387, Kind::text, "flags", text<Hul::PathTrieState>([](auto& x) { return x.flags(); }), {}},
        {388, Kind::u8, "status", number<Hul::PathTrieState>([](auto& x) { return x.status(); }), {}}}},
      {"Hul::PathTrie", &Hul::PathTrie::_fwkType, [](Zun::Name n) { return Ptr<Entity>(Hul::pathTrieFactory(n)); },
       [](Entity& e) {
         auto& x = dynamic_cast<Hul::PathTrie&>(e);
         x.pathChildIs("var")->pathChildIs("log");
         x.pathChildIs("etc");
         x.prefixChildIs("boot")->prefixChildIs("efi");
       },
       {{258, Kind::reference, "state", {}, {}, -1, [](Entity const& e) -> Entity const* { return as<Hul::PathTrie>(e).state().ptr(); },
         "Hul::PrefixTrieState"},
        {259, Kind::boolean, "mountPoint", boolean<Hul::PathTrie>([](auto& x) { return x.mountPoint(); }), {}},
        {260, Kind::boolean, "present", boolean<Hul::PathTrie>([](auto& x) { return x.present(); }), {}},
        {261, Kind::references, "child", {}, members<Hul::PathTrie>([](auto& x) -> auto& { return x.childMap(); })},
        {262, Kind::children, "prefixChild", {}, members<Hul::PathTrie>([](auto& x) -> auto& { return x.prefixChildMap(); })},
        {386, Kind::children, "pathChild", {}, members<Hul::PathTrie>([](auto& x) -> auto& { return x.pathChildMap(); })}}},
      // The support library's own classes: a plain node (a prefixChild member's class) and a plain state.
      {"Hul::PrefixTrie", &Hul::PrefixTrie::_fwkType, [](Zun::Name n) { return Ptr<Entity>(new Hul::PrefixTrie(n)); },
       [](Entity& e) {
         auto& x = dynamic_cast<Hul::PrefixTrie&>(e);
         x.prefixIs("/srv/www", nullptr);
         x.prefixChildIs("spare");
       },
       {{258, Kind::reference, "state", {}, {}, -1, [](Entity const& e) -> Entity const* { return as<Hul::PrefixTrie>(e).state().ptr(); },
         "Hul::PrefixTrieState"},
        {259, Kind::boolean, "mountPoint", boolean<Hul::PrefixTrie>([](auto& x) { return x.mountPoint(); }), {}},
        {260, Kind::boolean, "present", boolean<Hul::PrefixTrie>([](auto& x) { return x.present(); }), {}},
        {261, Kind::references, "child", {}, members<Hul::PrefixTrie>([](auto& x) -> auto& { return x.childMap(); })},
        {262, Kind::children, "prefixChild", {}, members<Hul::PrefixTrie>([](auto& x) -> auto& { return x.prefixChildMap(); })}}},
      {"Hul::PrefixTrieState", &Hul::PrefixTrieState::_fwkType, [](Zun::Name) { return Ptr<Entity>(new Hul::PrefixTrieState); },
       [](Entity&) {}, {}},
  };
  return table;
}

inline Type const* typeOf(Entity const& e) {
  for (Type const& t : types()) {
    if (e.fwkType() == t.fwkType()) return &t;
  }
  return nullptr;
}

// Whether t is the type of that name or derives from it.
inline bool isA(Type const& t, char const* name) {
  Zun::ZunType const* const wanted = Zun::ZunType::typeNode(Zun::Name(name));
  for (Zun::ZunType const* k = t.fwkType(); k; k = k->base()) {
    if (k == wanted) return true;
  }
  return false;
}

inline Type const* typeNamed(std::string const& name) {
  for (Type const& t : types()) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

// One entity's state as values.
struct EntityState {
  Type const* type = nullptr;
  std::string name;
  bool nondestructing = false;
  unsigned syncMode = 0;
  std::map<AttributeId, std::string> values;
  std::map<AttributeId, Members> collections;
  friend bool operator==(EntityState const&, EntityState const&) = default;
};

// As type describes it (by default the streamed type the entity is of).
inline EntityState stateOf(Entity const& e, Type const* type) {
  EntityState s;
  s.type = type;
  s.name = e.name().stdString();
  s.nondestructing = e.isNondestructing();
  if (!s.type) return s;
  for (Attr const& a : s.type->attrs) {
    if (a.members) {
      s.collections[a.id] = a.members(e);
    } else if (a.referenced) {
      s.values[a.id] = a.referenced(e) ? "unstreamed" : "none";  // the snapshot names a streamed one
    } else {
      s.values[a.id] = a.get(e);
    }
  }
  return s;
}

inline EntityState stateOf(Entity const& e) { return stateOf(e, typeOf(e)); }

inline std::string describe(EntityState const& s) {
  std::string out = std::string(s.type ? s.type->name : "?") + " '" + s.name + "'" +
                    (s.nondestructing ? " nondestructing" : "") + " sync " + std::to_string(s.syncMode);
  for (auto const& [id, v] : s.values) out += " " + std::to_string(id) + "=" + v.substr(0, 40);
  for (auto const& [id, m] : s.collections) {
    out += " " + std::to_string(id) + "={";
    for (auto const& [k, v] : m) out += k.substr(0, 20) + ":" + (v.first ? "1" : "0") + (v.second ? "*" : "") + " ";
    out += "}";
  }
  return out;
}

}  // namespace fuzz
