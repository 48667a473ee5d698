#include <Zun/Dir>
#include <Zun/GenericIf>
#include <Zun/Strep>

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

struct EntityIf : Zun::GenericIfEntity {
  explicit EntityIf(Zun::Entity* entity) : entity(entity) {}
  Zun::Entity const* obj() const override { return entity; }
  Zun::Entity* obj() override { return entity; }
  Zun::Entity* entity;
};

TEST(GenericIfEntity, TextIsAReferenceToTheEntity) {
  Zun::Ptr<Zun::Entity> status = new Zun::Entity(Zun::Name("status"));
  // The entity stays in the root directory while its reference text is taken, then is removed
  // because the root is shared.
  Zun::Dir::root()->entityIs(Zun::Name("/test/genericif/status"), status);
  Zun::Ptr<EntityIf> i = new EntityIf(status.ptr());
  EXPECT_EQ(i->strRep(), Zun::valueToStrepOfRawPtr(status.ptr(), typeid(Zun::Entity)));
  EXPECT_EQ(i->strRep().view().substr(0, 1), "@");
  Zun::Dir::root()->entityDel(Zun::Name("/test/genericif/status"));

  Zun::Ptr<EntityIf> none = new EntityIf(nullptr);
  EXPECT_EQ(none->strRep(), "null");
}

}  // namespace
