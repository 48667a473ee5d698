// The type compiler's test unit, compiled and run: a type derived from a base type of the same
// declaration file (Shapes::Circle from Shapes::Shape) and one derived from a type of another
// declaration file (Ovals::Oval from Shapes::Circle), and one derived from a type that a header
// declares (Rings::Ring from Shapes::Circle, described by an [[extern]] table). One observer list, the base's observers
// skipped by the derived type's own notifications, the base's attributes in every table, the
// generic interface, and the stream adapter answering the base's ids and its own.
#include <gtest/gtest.h>
#include <zuntc-test/Ovals.h>
#include <zuntc-test/Rings.h>
#include <zuntc-test/Shapes.h>

#include <Zun/Builtin>
#include <ZunGen/StreamAdapterPattern>
#include <string>
#include <vector>

namespace {

using Ovals::Oval;
using Shapes::Circle;
using Shapes::Shape;
using Zun::AttributeId;
using Zun::GenericIf;
using Zun::Name;
using Zun::Ptr;
using Zun::String8;

using Log = std::vector<std::string>;

// An observer of the base type only: it hears the base's attributes of any shape.
struct ShapeCalls : Shape::Notifiee {
  explicit ShapeCalls(Log& log) : log(log) {}
  void onColour() override { log.push_back("shape colour"); }
  void onTags(String8 key) override { log.push_back("shape tags " + key.stdString()); }
  Log& log;
};

struct CircleCalls : Circle::Notifiee {
  explicit CircleCalls(Log& log) : log(log) {}
  void onColour() override { log.push_back("circle colour"); }
  void onTags(String8 key) override { log.push_back("circle tags " + key.stdString()); }
  void onRadius() override {
    log.push_back("circle radius");
    if (throwing) throw std::runtime_error("radius");
  }
  void onCaption() override { log.push_back("circle caption"); }
  void onNotificationException(AttributeId id) override { log.push_back("circle exception " + std::to_string(id)); }
  Log& log;
  bool throwing = false;
};

struct OvalCalls : Oval::Notifiee {
  explicit OvalCalls(Log& log) : log(log) {}
  void onColour() override { log.push_back("oval colour"); }
  void onRadius() override { log.push_back("oval radius"); }
  void onRatio() override { log.push_back("oval ratio"); }
  void onMarks(String8 key) override { log.push_back("oval marks " + key.stdString()); }
  Log& log;
};

template <class N>
Ptr<N> watch(Ptr<Zun::Entity> const& e, Log& log) {
  Ptr<N> n = new N(log);
  n->isRegisteredNotifieeIs(true);
  n->notifierIs(e);
  return n;
}

TEST(DerivedType, BaseAndOwnSettersNotifyOneListInOrder) {
  Log log;
  Ptr<Circle> const c = Shapes::circleFactory("c");
  Ptr<ShapeCalls> const shape = watch<ShapeCalls>(c, log);
  Ptr<CircleCalls> const circle = watch<CircleCalls>(c, log);
  EXPECT_EQ(c->zunNotifiees().count(), 2u) << "one list for the base's observers and the derived type's";

  c->colourIs(Shapes::green);
  c->tagsIs("round", true);
  c->radiusIs(2.5);  // the derived type's own: the observer that is only a Shape's is passed over
  c->captionIs("disc");
  c->radiusIs(2.5);  // the value it holds: nothing
  EXPECT_EQ(log, (Log{"shape colour", "circle colour", "shape tags round", "circle tags round", "circle radius",
                      "circle caption"}));
}

TEST(DerivedType, AnObserverThatThrowsIsToldWithTheOwnIdAndTheWalkGoesOn) {
  Log log;
  Ptr<Circle> const c = Shapes::circleFactory("c");
  Ptr<CircleCalls> const first = watch<CircleCalls>(c, log);
  Ptr<CircleCalls> const second = watch<CircleCalls>(c, log);
  first->throwing = true;
  c->radiusIs(3);
  EXPECT_EQ(log, (Log{"circle radius", "circle exception 386", "circle radius"}));
}

TEST(DerivedType, ADerivedObserverAttachesOnlyToItsOwnType) {
  Log log;
  Ptr<Shape> const s = Shapes::shapeFactory("s");
  Ptr<CircleCalls> const circle = watch<CircleCalls>(s, log);
  EXPECT_EQ(circle->notifier(), nullptr);
  EXPECT_EQ(s->zunNotifiees().count(), 0u);
  s->colourIs(Shapes::blue);
  EXPECT_TRUE(log.empty());
}

TEST(DerivedType, TheBaseHookGuardsTheDerivedType) {
  Log log;
  Ptr<Circle> const c = Shapes::circleFactory("c");
  Ptr<CircleCalls> const circle = watch<CircleCalls>(c, log);
  EXPECT_THROW(c->sidesIs(2), Zun::RangeException);
  EXPECT_EQ(c->sides(), 0u);
  c->sidesIs(4);
  EXPECT_EQ(c->sides(), 4u);
}

TEST(DerivedType, TablesHoldTheBasesAttributesThenItsOwn) {
  Ptr<Circle> const c = Shapes::circleFactory("c");
  // attributeString: the own ids, then the base's answer, then the framework's.
  for (auto const& [id, name] : std::vector<std::pair<AttributeId, char const*>>{
           {258, "colour"}, {259, "label"}, {260, "tags"}, {261, "sides"}, {262, "maxSides"}, {263, "isPolygon"},
           {386, "radius"}, {387, "filled"}, {388, "caption"}}) {
    EXPECT_EQ(c->attributeString(id).stdString(), name) << id;
  }
  EXPECT_EQ(c->attributeString(264), c->Zun::Entity::attributeString(264));

  // The type object derives the base's and lists the base's attributes with the own ones.
  Zun::ZunType const* const type = Circle::_fwkType();
  EXPECT_EQ(type->base(), Shape::_fwkType());
  for (auto const& [name, id] : std::vector<std::pair<char const*, AttributeId>>{
           {"colour", 258}, {"tags", 260}, {"maxSides", 262}, {"radius", 386}, {"caption", 388}}) {
    Ptr<Zun::ZunAttr const> const attr = type->attrList()->attr(Name(name));
    ASSERT_TRUE(attr) << name;
    EXPECT_EQ(attr->id(), id) << name;
  }

  // The step table of the stream adapter: isNondestructing, the base's streamed attributes, the own.
  std::vector<AttributeId> ids;
  for (auto const& s : Circle::ZunNboAttrLogSa::zunSteps()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<AttributeId>{6, 258, 259, 260, 261, 386, 387, 388}));
}

std::string read(Ptr<GenericIf> const& g, AttributeId id) {
  Ptr<GenericIf> const value = g->attributeOp({id, 0}, nullptr, nullptr);
  return value ? value->strRep().stdString() : "null";
}

// A constant has a name in C++ beside its id, with the value the generic interface gives; a derived type
// reaches its base's.
TEST(DerivedType, ConstantsAreNamedInTheHeader) {
  static_assert(Shapes::Shape::maxSides == 64u && Circle::maxSides == 64u);
  Ptr<Circle> const c = Shapes::circleFactory("c");
  Ptr<GenericIf> const g = Circle::_fwkType()->genericIf_(c.ptr(), false);
  EXPECT_EQ(read(g, 262), std::to_string(Circle::maxSides));
}

TEST(DerivedType, GenericInterfaceServesTheBasesAttributesAndItsOwn) {
  Ptr<Circle> const c = Shapes::circleFactory("c");
  Ptr<GenericIf> const g = Circle::_fwkType()->genericIf_(c.ptr(), false);
  ASSERT_TRUE(dynamic_cast<Circle::GenericIf_*>(g.ptr()));
  std::vector<AttributeId> reported;
  g->attributeListenerIs([&](GenericIf&, AttributeId id) { reported.push_back(id); });

  EXPECT_EQ(g->attributeId("colour"), 258);
  EXPECT_EQ(g->attributeId("radius"), 386);
  EXPECT_EQ(read(g, 262), "64");

  g->attributeOp({386, 128}, nullptr, Zun::builtinGenericIf(4.5, false));
  g->attributeOp({261, 128}, nullptr, Zun::builtinGenericIf(6u, false));
  g->attributeOp({260, 128}, Zun::builtinGenericIf(String8("k"), false), Zun::builtinGenericIf(true, false));
  EXPECT_EQ(c->radius(), 4.5);
  EXPECT_EQ(c->sides(), 6u);
  EXPECT_TRUE(c->tags("k"));
  c->colourIs(Shapes::blue);
  c->filledIs(true);
  EXPECT_EQ(read(g, 387), "true");
  EXPECT_EQ(reported, (std::vector<AttributeId>{386, 261, 260, 258, 387}));

  // The entity answers as a Circle and as a Shape.
  EXPECT_EQ(g->voidPtrIs(Shape::_fwkType()), c.ptr());
  EXPECT_EQ(g->voidPtrIs(Circle::_fwkType()), c.ptr());
}

// Two ends in one process: a streams the origins, b holds the mirrors.
struct Link {
  Link() {
    auto [first, second] = Zun::NboAttrLog::connectionPair(Name("shapes.a"), Name("shapes.b"), 64 * 1024);
    a = first;
    b = second;
  }
  void pump() const {
    for (int i = 0; i < 100; ++i) {
      if (!(a->demuxer()->serviceFlowOuts() + b->demuxer()->processInput() + b->demuxer()->serviceFlowOuts() +
            a->demuxer()->processInput())) {
        return;
      }
    }
  }
  Ptr<Zun::Connection> a, b;
};

std::string state(Oval const& o) {
  return std::to_string(o.colour()) + " " + o.label().stdString() + " tags:" + std::to_string(o.tags("t")) +
         " " + std::to_string(o.sides()) + " " + std::to_string(o.radius()) + " " + std::to_string(o.filled()) +
         " " + o.caption().stdString() + " " + std::to_string(o.ratio()) + " marks:" + std::to_string(o.marks("m"));
}

TEST(DerivedType, StreamsTheBasesAttributesAndItsOwnBothWays) {
  Link link;
  Ptr<Oval> const origin = Ovals::ovalFactory("oval");
  origin->colourIs(Shapes::green);
  origin->labelIs("egg");
  origin->tagsIs("t", true);
  origin->radiusIs(0.5);
  origin->ratioIs(1.5);
  origin->marksIs("m", true);
  link.a->demuxer()->streamEntity(origin, Zun::streamFlag::enabled);
  link.pump();
  Ptr<Oval> const mirror = Zun::ptr_cast<Oval>(link.b->demuxer()->mirror("oval"));
  ASSERT_TRUE(mirror);
  EXPECT_EQ(state(*mirror), state(*origin));

  // The stream adapter hears a change first: the message has left when the plain observer is called.
  Log log;
  Ptr<OvalCalls> const watcher = watch<OvalCalls>(origin, log);
  unsigned framesAtCall = 0;
  struct Counting : Oval::Notifiee {
    void onFilled() override { *frames = out->framesCommitted(); }
    unsigned* frames;
    Ptr<Zun::NboAttrLog::Out> out;
  };
  Ptr<Counting> const counting = new Counting;
  counting->frames = &framesAtCall;
  counting->out = link.a->nboAttrLogOut();
  counting->isRegisteredNotifieeIs(true);
  counting->notifierIs(origin);
  unsigned const before = link.a->nboAttrLogOut()->framesCommitted();
  origin->filledIs(true);
  EXPECT_GT(framesAtCall, before);

  origin->captionIs("boiled");
  origin->sidesIs(3);
  origin->ratioIs(3.0);
  origin->marksIs("m", false);
  origin->colourIs(Shapes::red);
  link.pump();
  EXPECT_EQ(state(*mirror), state(*origin));
  EXPECT_EQ(log, (Log{"oval ratio", "oval marks m", "oval colour"}));

  // And back: the mirror's changes of base and own attributes reach the origin.
  mirror->radiusIs(9);
  mirror->ratioIs(4);
  link.pump();
  EXPECT_EQ(origin->radius(), 9);
  EXPECT_EQ(origin->ratio(), 4);
}

TEST(DerivedType, ATypeOfAnotherDeclarationDerivesADerivedType) {
  Log log;
  Ptr<Oval> const o = Ovals::ovalFactory("o");
  Ptr<CircleCalls> const circle = watch<CircleCalls>(o, log);
  Ptr<OvalCalls> const oval = watch<OvalCalls>(o, log);
  o->colourIs(Shapes::blue);
  o->radiusIs(7);
  o->ratioIs(0.25);
  EXPECT_EQ(log, (Log{"circle colour", "oval colour", "circle radius", "oval radius", "oval ratio"}));
  EXPECT_EQ(o->attributeString(389).stdString(), "ratio");
  EXPECT_EQ(o->attributeString(386).stdString(), "radius");
  EXPECT_EQ(o->attributeString(258).stdString(), "colour");
  EXPECT_EQ(Oval::_fwkType()->base(), Circle::_fwkType());
  EXPECT_EQ(Oval::_fwkType()->attrList()->attr(Name("marks"))->id(), 390);
  EXPECT_EQ(Oval::_fwkType()->attrList()->attr(Name("tags"))->id(), 260);
}

TEST(DerivedType, ATypeDerivesAnExternalType) {
  Log log;
  Ptr<Rings::Ring> const r = Rings::ringFactory("r");
  Ptr<CircleCalls> const circle = watch<CircleCalls>(r, log);
  r->radiusIs(2);
  r->widthIs(0.5);
  r->colourIs(Shapes::blue);
  EXPECT_EQ(log, (Log{"circle radius", "circle colour"}));
  EXPECT_EQ(r->attributeString(389).stdString(), "width");
  EXPECT_EQ(r->attributeString(258).stdString(), "colour");
  EXPECT_EQ(Rings::Ring::_fwkType()->base(), Circle::_fwkType());

  Link link;
  link.a->demuxer()->streamEntity(r, Zun::streamFlag::enabled);
  link.pump();
  Ptr<Rings::Ring> const mirror = Zun::ptr_cast<Rings::Ring>(link.b->demuxer()->mirror("r"));
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->radius(), 2);
  EXPECT_EQ(mirror->width(), 0.5);
}

}  // namespace
