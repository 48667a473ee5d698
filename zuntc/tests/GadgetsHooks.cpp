// The hand-written members of the kinds test unit; each leaves a trace the test can see.
#include <zuntc-test/Gadgets.h>

#include <string>

namespace Gadgets {

void Point::moveBy(int by) { x_ += by; }

Zun::U32 Point::norm() const { return static_cast<Zun::U32>(x_ < 0 ? -x_ : x_); }

void Point::handleInitialized() { initialized_ = true; }

unsigned Box::weigh(unsigned extra) const { return innerMap().members() + extra; }

void Box::handleInitialized() { lidIs(Zun::Name("lid")); }

void Box::innerRemoved(Zun::Ptr<Box> const& child) {
  openedIs(opened() + 1);
  if (child->favourite()) favouriteIs(child->favourite());
}

Zun::String8 Mark::outputForm() const { return Zun::String8("<tone " + std::to_string(tone()) + ">"); }

unsigned Gauge::reading() const {
  if (reading_ == 0) reading_ = 12;
  return reading_;
}

Zun::String8 Gauge::unit() const {
  if (unit_.empty()) unit_ = Zun::String8("kPa");
  return unit_;
}

}  // namespace Gadgets
