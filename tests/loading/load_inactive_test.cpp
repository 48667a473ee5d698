// libVarnel loaded while the introspection reactor has no active handler (built twice: with an inactive
// handler, and with LOAD_WITHOUT_HANDLER with none at all): every name is bound, nothing is ever announced.
#include "load_support.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using load::typeNode;

#ifdef LOAD_WITHOUT_HANDLER
#define LOAD_SUITE LoadWithoutHandler
#else
#define LOAD_SUITE LoadInactive
#endif

// The library, loaded once per process; the recorder is installed only afterwards without a handler.
struct Loaded {
  Loaded() {
    recorder.active = false;
#ifdef LOAD_WITHOUT_HANDLER
    Zun::IntrospectionReactor::global()->handlerIs(nullptr);
#else
    Zun::IntrospectionReactor::global()->handlerIs(&recorder);
#endif
    library = load::loadVarnel();
  }
  load::Recorder recorder;
  void* library;
};

Loaded& loaded() {
  static Loaded* const l = new Loaded;  // kept for the process, like the library's type objects
  return *l;
}

TEST(LOAD_SUITE, EveryNameIsBoundAndNothingAnnounced) {
  loaded();
  EXPECT_TRUE(loaded().recorder.events.empty());
  for (load::UnitType const& t : load::unitTypes) {
    Zun::ZunType* const type = typeNode(t.qualifiedName);
    ASSERT_NE(type, nullptr) << t.qualifiedName;
    EXPECT_EQ(type->typeNodeName(), t.qualifiedName);
  }
}

// None of the registration's definitions is made, so neither is any kept descriptor.
TEST(LOAD_SUITE, TypesStayUndescribed) {
  loaded();
  for (load::UnitType const& t : load::unitTypes) {
    SCOPED_TRACE(t.qualifiedName);
    Zun::ZunType const* const type = typeNode(t.qualifiedName);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->attributeQ().count(), 0u);
    EXPECT_EQ(type->size(), 0u);
    EXPECT_FALSE(type->isEnumType());
    EXPECT_FALSE(type->isEntity());
    EXPECT_TRUE(type->constructorArgNames().empty());
    EXPECT_EQ(type->attrList()->attr(Zun::Name("isNondestructing")), nullptr);
  }
}

TEST(LOAD_SUITE, ActivatingLaterAnnouncesNothing) {
  Loaded& l = loaded();
  l.recorder.active = true;
  Zun::IntrospectionReactor::global()->handlerIs(&l.recorder);
  std::vector<Zun::ZunType*> const types = load::callSingletons(l.library);
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i], typeNode(load::unitTypes[i].qualifiedName)) << load::unitTypes[i].qualifiedName;
  }
  EXPECT_TRUE(l.recorder.events.empty());
  // The types work undescribed: an entity type object still makes entities.
  Zun::Ptr<Zun::Entity> const config = typeNode("Varnel::Config")->newEntity(Zun::Name("c"), nullptr);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->fwkType(), typeNode("Varnel::Config"));
  EXPECT_TRUE(l.recorder.events.empty());
}

}  // namespace
