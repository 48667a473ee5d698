// Helpers of the load_* tests, which install an introspection handler and only then load libVarnel, so that
// its static initialiser meets the handler they chose.
//
//   load::Recorder recorder;
//   Zun::IntrospectionReactor::global()->handlerIs(&recorder);
//   void* library = load::loadVarnel();
//   for (std::string const& line : load::describe(recorder.events)) ...
#pragma once

#include <Zun/Introspection>
#include <Zun/Type>

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace load {

struct UnitType {
  char const* qualifiedName;
  bool isEntity;
};

// The core unit's types in the order its static initialiser binds them.
inline constexpr UnitType unitTypes[] = {
    {"Varnel::ZtpRunState::State", false},
    {"Varnel::StartupConfigStatus", false},
    {"Varnel::ZtpRunState", true},
    {"Varnel::Config", true},
    {"Varnel::Status", true},
    {"Election::RedundancyMode", false},
    {"Election::PeerState", false},
    {"Redundancy::RedundancyMode", false},
    {"Redundancy::RedundancyProtocol", false},
    {"Redundancy::RedundancyConfig", true},
    {"Redundancy::RedundancySupportStatus", true},
    {"Redundancy::RedundancyStatus", true},
    {"Redundancy::LocalCellStatus", true},
};

inline Zun::ZunType* typeNode(char const* qualifiedName) {
  return Zun::ZunType::typeNode(Zun::Name(qualifiedName));
}

inline int boundTypes() {
  int bound = 0;
  for (UnitType const& t : unitTypes) bound += typeNode(t.qualifiedName) != nullptr;
  return bound;
}

// The name a type is known by: its bound name, else its own qualified name; "-" for none.
inline std::string nameOf(Zun::ZunType const* type) {
  if (!type) return "-";
  return (type->typeNodeName().empty() ? type->qualifiedName() : type->typeNodeName()).stdString();
}

inline void* loadVarnel() {
  void* const library = dlopen(VARNEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  return library;
}

// The mangled name of a type's exported singleton: X::_fwkType() of an entity type, N::_fwkType_E() of an
// enumeration E in N.
inline std::string singletonSymbol(UnitType const& t) {
  std::string const qualified = t.qualifiedName;
  std::vector<std::string> parts;
  for (std::size_t begin = 0;;) {
    std::size_t const end = qualified.find("::", begin);
    parts.push_back(qualified.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 2;
  }
  if (t.isEntity) {
    parts.push_back("_fwkType");
  } else {
    parts.back() = "_fwkType_" + parts.back();
  }
  std::string symbol = "_ZN";
  for (std::string const& p : parts) symbol += std::to_string(p.size()) + p;
  return symbol + "Ev";
}

// Asks every type's singleton for its type object, in binding order.
inline std::vector<Zun::ZunType*> callSingletons(void* library) {
  std::vector<Zun::ZunType*> types;
  for (UnitType const& t : unitTypes) {
    void* const symbol = dlsym(library, singletonSymbol(t).c_str());
    if (!symbol) throw std::runtime_error("no singleton " + singletonSymbol(t));
    types.push_back(reinterpret_cast<Zun::ZunType* (*)()>(symbol)());
  }
  return types;
}

struct Event {
  enum class Kind { nameSpace, type, attr, copiedAttr, contextExit, scopeExit } kind;
  std::string nameSpaceName;
  Zun::ZunType* type = nullptr;
  Zun::ZunType* base = nullptr;
  Zun::ZunAttr* attr = nullptr;
  int bound = 0;  // qualified names of the unit bound when the event came
};

// Records what the reactor announces; throws from the onType call numbered throwAtType (from 1) if set.
struct Recorder : Zun::IntrospectionReactor::Handler {
  bool isActive() const override { return active; }
  void onNameSpace(char const* name) override {
    events.push_back({Event::Kind::nameSpace, name, {}, {}, {}, boundTypes()});
  }
  void onType(Zun::ZunType* type, Zun::ZunType* base) override {
    events.push_back({Event::Kind::type, {}, type, base, {}, boundTypes()});
    if (++types == throwAtType) throw std::runtime_error("refused type " + nameOf(type));
  }
  void onAttr(Zun::ZunAttr* attr, bool copied) override {
    events.push_back({copied ? Event::Kind::copiedAttr : Event::Kind::attr, {}, {}, {}, attr, boundTypes()});
  }
  void onAttrContextExit() override {
    events.push_back({Event::Kind::contextExit, {}, {}, {}, {}, boundTypes()});
  }
  void onScopeExit() override { events.push_back({Event::Kind::scopeExit, {}, {}, {}, {}, boundTypes()}); }

  bool active = true;
  int throwAtType = 0;
  int types = 0;
  std::vector<Event> events;
};

// The library, loaded once per process (kept, like the library's type objects) with an active, recording
// handler, or with none in a test built with LOAD_WITHOUT_HANDLER.
struct RecordedLoad {
  RecordedLoad() {
#ifdef LOAD_WITHOUT_HANDLER
    Zun::IntrospectionReactor::global()->handlerIs(nullptr);
#else
    Zun::IntrospectionReactor::global()->handlerIs(&recorder);
#endif
    library = loadVarnel();
  }
  Recorder recorder;
  void* library;
};

inline RecordedLoad& recordedLoad() {
  static RecordedLoad* const l = new RecordedLoad;
  return *l;
}

// The events split at each top-level namespace: one block per namespace a unit announced, in load order.
inline std::vector<std::vector<Event>> namespaceBlocks(std::vector<Event> const& events) {
  std::vector<std::vector<Event>> blocks;
  int depth = 0;
  for (Event const& e : events) {
    if (depth == 0) blocks.emplace_back();
    blocks.back().push_back(e);
    depth += e.kind == Event::Kind::nameSpace || e.kind == Event::Kind::type;
    depth -= e.kind == Event::Kind::scopeExit;
  }
  return blocks;
}

// An attribute as one line: what, owner, name, id, value type, key type, flag words, introspection flags.
inline std::string describeAttr(char const* what, std::string const& owner, std::string const& name, int id,
                                std::string const& valueType, std::string const& keyType,
                                Zun::ZunAttr::AttrFlags flags, unsigned introspection) {
  char words[32];
  std::snprintf(words, sizeof words, "%08x,%08x", flags.word0, flags.word1);
  return std::string(what) + " " + owner + "." + name + " " + std::to_string(id) + " " + valueType + " " +
         keyType + " " + words + " " + std::to_string(introspection);
}

inline std::string describeAttr(char const* what, Zun::ZunAttr const& a) {
  return describeAttr(what, nameOf(a.owner()), a.name().stdString(), a.id(), nameOf(a.valueType()),
                      nameOf(a.keyType()), a.flags(), a.introspectionFlags());
}

// The events as lines, named by the names bound by now.
inline std::vector<std::string> describe(std::vector<Event> const& events) {
  std::vector<std::string> lines;
  for (Event const& e : events) {
    switch (e.kind) {
      case Event::Kind::nameSpace: lines.push_back("namespace " + e.nameSpaceName); break;
      case Event::Kind::type: lines.push_back("type " + nameOf(e.type) + " base " + nameOf(e.base)); break;
      case Event::Kind::attr: lines.push_back(describeAttr("attr", *e.attr)); break;
      case Event::Kind::copiedAttr: lines.push_back(describeAttr("copied", *e.attr)); break;
      case Event::Kind::contextExit: lines.push_back("context exit"); break;
      case Event::Kind::scopeExit: lines.push_back("scope exit"); break;
    }
  }
  return lines;
}

// The events of the blocks of namespace ns, as lines; a type line also tells the type's size (unless sizes is
// false) and constructor arguments, an operation's line its arguments.
inline std::vector<std::string> announcedLines(std::vector<Event> const& events, std::string const& ns, int nth = 0,
                                          bool sizes = true) {
  std::vector<std::string> lines;
  for (auto const& block : namespaceBlocks(events)) {
    if (block.front().nameSpaceName != ns || nth-- != 0) continue;
    for (Event const& e : block) {
      std::string line = describe({e}).front();
      if (e.kind == Event::Kind::type) {
        if (sizes) line += " size " + std::to_string(e.type->size());
        for (std::size_t i = 0; i < e.type->constructorArgNames().size(); ++i) {
          line += " " + e.type->constructorArgNames()[i].stdString() + ":" + e.type->constructorArgTypes()[i].stdString();
        }
      }
      if (e.attr) {
        for (std::size_t i = 0; i < e.attr->argNames().size(); ++i) {
          line += " " + e.attr->argNames()[i].stdString() + ":" + e.attr->argTypes()[i].stdString();
        }
      }
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace load
