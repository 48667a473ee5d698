// libVarnel loaded while the introspection handler throws during the registration: the load survives, the
// failure is reported, and every type is still bound and usable.
#include "load_support.h"

#include <gtest/gtest.h>

namespace {

using load::typeNode;

// Refuses as the recorder does, then goes inactive: the units loaded after the core unit stay quiet.
struct RefusingRecorder : load::Recorder {
  void onType(Zun::ZunType* type, Zun::ZunType* base) override {
    try {
      Recorder::onType(type, base);
    } catch (...) {
      active = false;
      throw;
    }
  }
};

// The library, loaded once per process; the handler refuses the third type announced (the nested State).
struct Loaded {
  Loaded() {
    recorder.throwAtType = 3;
    Zun::IntrospectionReactor::global()->handlerIs(&recorder);
    testing::internal::CaptureStderr();
    library = load::loadVarnel();
    errors = testing::internal::GetCapturedStderr();
    events = load::describe(recorder.events);
  }
  RefusingRecorder recorder;
  void* library;
  std::string errors;
  std::vector<std::string> events;  // what the load announced
};

Loaded& loaded() {
  static Loaded* const l = new Loaded;  // kept for the process, like the library's type objects
  return *l;
}

TEST(LoadThrowing, FailureIsReportedOnce) {
  EXPECT_EQ(loaded().errors, "libVarnel: registration of unit Varnel failed: refused type State\n");
}

TEST(LoadThrowing, RegistrationStopsAtTheThrow) {
  std::vector<std::string> const& events = loaded().events;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "namespace Varnel");
  EXPECT_EQ(events.back(), "type Varnel::ZtpRunState::State base -");
  EXPECT_EQ(loaded().recorder.types, 3);
}

TEST(LoadThrowing, EveryTypeIsBoundAndUsable) {
  Loaded& l = loaded();
  std::vector<Zun::ZunType*> const types = load::callSingletons(l.library);
  for (std::size_t i = 0; i < types.size(); ++i) {
    char const* const name = load::unitTypes[i].qualifiedName;
    ASSERT_NE(typeNode(name), nullptr) << name;
    EXPECT_EQ(types[i], typeNode(name)) << name;
    EXPECT_EQ(typeNode(name)->typeNodeName(), name);
    if (load::unitTypes[i].isEntity) {
      Zun::Ptr<Zun::Entity> const entity = typeNode(name)->newEntity(Zun::Name("e"), nullptr);
      ASSERT_NE(entity, nullptr) << name;
      EXPECT_EQ(entity->fwkType(), typeNode(name));
      EXPECT_EQ(entity->name(), "e");
    }
  }
  // What was defined before the throw stays; the failed registration is not tried again.
  EXPECT_NE(typeNode("Varnel::StartupConfigStatus")->attrList()->attr(Zun::Name("completed")), nullptr);
  EXPECT_EQ(typeNode("Varnel::Config")->attrList()->attr(Zun::Name("master")), nullptr);
  EXPECT_EQ(l.recorder.types, 3);
}

}  // namespace
